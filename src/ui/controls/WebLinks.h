#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// The web pages the preferences window links to, and the one place that opens them in the
// default browser. An address that does not parse opens nothing; one that no browser
// opened is shown as selectable text instead.
namespace WebLinks {

QUrl userManual();
QUrl newsletter(const QString& source);
QUrl productWebsite();
QUrl support();
QUrl privacyAndLegal();

// Hands a valid address to the desktop and answers true; false, and nothing happens, for
// one that does not parse. Where nothing opens it, a notice modal to `from`'s window shows
// the address once the desktop has answered.
bool open(const QUrl& url, QWidget* from = nullptr);

}  // namespace WebLinks
