#pragma once

#include "platform/PasteKeystroke.h"

#include <optional>

// The desktop window that receives the keyboard right now, as far as a paste needs to know it.
class FocusedWindow {
public:
    virtual ~FocusedWindow() = default;

    // The desktop's focused-window query, created on first use and never destroyed.
    static FocusedWindow& shared();
    // Test seam: install another query (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(FocusedWindow* focusedWindow);

    // The class of the application window that has the keyboard focus (on Wayland its app id
    // stands for both names); none when no window has it, it names no class, or the session
    // gives no way to ask (a Wayland compositor without the foreign-toplevel protocol).
    virtual std::optional<WindowClass> windowClass() = 0;
};

// The backend behind FocusedWindow::shared() on this platform.
FocusedWindow* createPlatformFocusedWindow();
