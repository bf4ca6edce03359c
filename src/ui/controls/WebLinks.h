#pragma once

#include <QString>
#include <QUrl>
#include <functional>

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

// Opens a valid address; answers whether it was handed to the desktop. When it was not,
// a notice modal to `from`'s window shows the address.
bool open(const QUrl& url, QWidget* from = nullptr);
// Test seam: receives the addresses instead of the desktop (empty function restores it).
void setOpenerForTesting(std::function<void(const QUrl&)> opener);

}  // namespace WebLinks
