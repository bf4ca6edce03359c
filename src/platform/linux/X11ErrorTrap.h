#pragma once

// Xlib defines macros (None, Bool, Status) that clash with other headers: include this last.
#include <X11/Xlib.h>

// While it lives, an X error on `display` is ignored instead of ending the process, as
// Xlib's default handler would: a window may be destroyed between two requests about it.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display) : m_display(display) {
        XSync(m_display, False);
        m_previous = XSetErrorHandler(&ignore);
    }
    ~X11ErrorTrap() {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }

    Display* m_display;
    XErrorHandler m_previous = nullptr;
};
