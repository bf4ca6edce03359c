#include "ui/controls/WebLinks.h"

#include <QPointer>
#include <QUrlQuery>
#include <QWidget>

#include "platform/DesktopOpener.h"
#include "ui/controls/AddressNotice.h"

namespace WebLinks {
namespace {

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
// The maker's support contact page: About and the support report lead to this one address.
QUrl support() { return QUrl(kSite + QStringLiteral("/contacts")); }
QUrl privacyAndLegal() { return QUrl(kSite + QStringLiteral("/legal")); }

bool open(const QUrl& url, QWidget* from) {
    if (!url.isValid() || url.isRelative()) return false;
    // A widget gone by the time the answer comes leaves the notice without a window to sit on.
    DesktopOpener::shared().open(url, [from = QPointer<QWidget>(from), url](bool opened) {
        if (!opened) AddressNotice::presentWebAddress(from, url);
    });
    return true;
}

}  // namespace WebLinks
