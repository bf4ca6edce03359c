#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// The web pages the preferences window links to, and the one place that opens them in the
// default browser. An address that does not parse opens nothing.
namespace WebLinks {

QUrl userManual();
QUrl newsletter(const QString& source);
QUrl productWebsite();
QUrl support();
QUrl privacyAndLegal();

// Opens a valid address; answers whether it was handed to the desktop.
bool open(const QUrl& url);
// Test seam: receives the addresses instead of the desktop (empty function restores it).
void setOpenerForTesting(std::function<void(const QUrl&)> opener);

}  // namespace WebLinks
