#include "ui/controls/WebLinks.h"

#include <QDesktopServices>
#include <QUrlQuery>

#include "ui/controls/AddressNotice.h"

namespace WebLinks {
namespace {

std::function<void(const QUrl&)>& testOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

const QString kSite = QStringLiteral("https://www.brambleway.com");

}  // namespace

QUrl userManual() { return QUrl(kSite + QStringLiteral("/vellicor/manual")); }

QUrl newsletter(const QString& source) {
    QUrl url(kSite + QStringLiteral("/newsletter"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("source"), source);
    url.setQuery(query);
    return url;
}

QUrl productWebsite() { return QUrl(kSite + QStringLiteral("/vellicor")); }
QUrl support() { return QUrl(kSite + QStringLiteral("/contact")); }
QUrl privacyAndLegal() { return QUrl(kSite + QStringLiteral("/legal")); }

bool open(const QUrl& url, QWidget* from) {
    if (!url.isValid() || url.isRelative()) return false;
    if (testOpener()) {
        testOpener()(url);
        return true;
    }
    if (QDesktopServices::openUrl(url)) return true;
    AddressNotice::showWebAddress(from, url);
    return false;
}

void setOpenerForTesting(std::function<void(const QUrl&)> opener) { testOpener() = std::move(opener); }

}  // namespace WebLinks
