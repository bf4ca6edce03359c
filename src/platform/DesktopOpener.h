#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

// Hands a web page to the desktop's browser or a local folder to its file manager, and
// learns whether something took it, so that a caller can name the address where nothing did.
class DesktopOpener {
public:
    // Called once, on the GUI thread, never before open() has returned.
    using Completion = std::function<void(bool opened)>;

    // How long after the click a failure of the desktop's opener is still reported: a
    // minute, which a user still connects with the click. Some openers take seconds to try
    // every browser they know before they give up.
    static constexpr std::chrono::seconds kFailureWindow{60};

    virtual ~DesktopOpener() = default;

    // The desktop's opener, created on first use and never destroyed.
    static DesktopOpener& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(DesktopOpener* opener);

    // Opens an http, https or mailto address, or a file: address of an existing local
    // folder; anything else is not opened. Call on the GUI thread; it never waits.
    virtual void open(const QUrl& address, Completion done) = 0;

    // Opens the folder at `path`; where nothing opened it, `notOpened` (when set) is
    // called with that path.
    void openFolder(const QString& path, std::function<void(const QString& path)> notOpened = {});
};

// The backend of this platform: the desktop's `xdg-open`, found on PATH when asked to open
// and started directly with the address as its one argument. A failed start, or a non-zero
// exit however late within `failureWindow`, is "not opened"; an exit with status 0 is
// "opened", and so is an xdg-open still running when the window ends (it can stay as long
// as the program it started). A running xdg-open is never a failure and is never stopped:
// neither then, nor when the opener is destroyed, nor when the application quits.
DesktopOpener* createPlatformDesktopOpener(std::chrono::milliseconds failureWindow = DesktopOpener::kFailureWindow);
