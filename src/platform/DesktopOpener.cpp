/*
 * Serves the shared opener, a test override before the platform one built once, and maps folder
 * opening onto open().
 */
#include "platform/DesktopOpener.h"

#include <atomic>

namespace {
std::atomic<DesktopOpener*> g_override{nullptr};
}

DesktopOpener& DesktopOpener::shared() {
    if (DesktopOpener* opener = g_override.load()) return *opener;
    static DesktopOpener* instance = createPlatformDesktopOpener();  // never destroyed
    return *instance;
}

void DesktopOpener::setSharedForTesting(DesktopOpener* opener) { g_override = opener; }

void DesktopOpener::openFolder(const QString& path, std::function<void(const QString& path)> notOpened) {
    // The path is captured so the failure callback can name it; a successful open calls nothing.
    open(QUrl::fromLocalFile(path), [path, notOpened = std::move(notOpened)](bool opened) {
        if (!opened && notOpened) notOpened(path);
    });
}
