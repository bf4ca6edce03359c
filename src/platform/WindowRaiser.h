#pragma once

#include <QWindow>

// Brings one of the application's top-level windows to the user when the user asked for it
// (the tray's menu, a second launch, `vellicor open`): onto the workspace in view, above the
// other windows, with the focus. Toolkits ask the window manager for that as an application
// request, which a window manager's focus-stealing prevention may turn down.
class WindowRaiser {
public:
    virtual ~WindowRaiser() = default;

    // The desktop's window raiser, created on first use and never destroyed.
    static WindowRaiser& shared();
    // Test seam: install another raiser (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(WindowRaiser* raiser);

    // Asks the desktop to present `window`, a mapped or mapping top-level window.
    virtual void present(WId window) = 0;
};

// The backend behind WindowRaiser::shared() on this platform.
WindowRaiser* createPlatformWindowRaiser();
