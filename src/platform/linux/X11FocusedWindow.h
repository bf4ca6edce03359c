#pragma once

#include "platform/FocusedWindow.h"

#include "platform/linux/X11Session.h"

// The focused window's WM_CLASS from the X server, on a connection of its own. The input
// focus often rests on a child of the application's window, or on a window manager's
// frame around it, so the query walks up to the window that carries WM_CLASS, and down
// into a frame when none above does.
class X11FocusedWindow : public FocusedWindow {
public:
    X11FocusedWindow() = default;
    ~X11FocusedWindow() override;
    X11FocusedWindow(const X11FocusedWindow&) = delete;
    X11FocusedWindow& operator=(const X11FocusedWindow&) = delete;

    std::optional<WindowClass> windowClass() override;

private:
    bool connect();

    Display* m_display = nullptr;
    bool m_connectionFailed = false;
};
