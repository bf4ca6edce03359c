// Presenting a window through the window manager's EWMH requests, sent as the pager's and
// taskbar's are (source indication 2): the user asked for the window, and a window manager
// with focus-stealing prevention (openbox) turns down the same request from an application.
#include "platform/WindowRaiser.h"
#include "platform/linux/X11Session.h"

#include <QGuiApplication>
#include <optional>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "platform/linux/X11ErrorTrap.h"

namespace {
constexpr long kSourceUser = 2;  // "pagers and other clients that represent direct user actions"
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

std::optional<unsigned long> cardinal(Display* display, Window window, const char* name) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);  // format 32 comes as longs
    if (data) XFree(data);
    return value;
}

void request(Display* display, Window window, const char* type, long first, long second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

class X11WindowRaiser final : public WindowRaiser {
public:
    ~X11WindowRaiser() override {
        if (m_display) XCloseDisplay(m_display);
    }

    void present(WId id) override {
        if (!connect() || id == 0) return;
        const auto window = Window(id);
        const Window root = DefaultRootWindow(m_display);
        X11ErrorTrap trap(m_display);
        // To the workspace in view, rather than the view to another workspace.
        const std::optional<unsigned long> current = cardinal(m_display, root, "_NET_CURRENT_DESKTOP");
        const std::optional<unsigned long> own = cardinal(m_display, window, "_NET_WM_DESKTOP");
        if (current && own && *own != *current && *own != kAllDesktops)
            request(m_display, window, "_NET_WM_DESKTOP", long(*current), kSourceUser);
        request(m_display, window, "_NET_ACTIVE_WINDOW", kSourceUser, long(serverTime()));
    }

private:
    bool connect() {
        if (m_display || m_connectionFailed) return m_display != nullptr;
        m_display = X11Session::openDisplay();
        m_connectionFailed = m_display == nullptr;
        if (!m_display) return false;
        // An unmapped window whose property changes tell the server's time.
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        m_clock = XCreateWindow(m_display, DefaultRootWindow(m_display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        return true;
    }

    // The server's time now: the window manager weighs a request by its timestamp against
    // the user's latest input.
    Time serverTime() {
        const Atom property = XInternAtom(m_display, "_VELLICOR_TIME", False);
        XChangeProperty(m_display, m_clock, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(m_display, m_clock, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    Display* m_display = nullptr;
    Window m_clock = 0;
    bool m_connectionFailed = false;
};

// Asks nothing: the desktop alone decides (a Wayland compositor, a window system without a
// window manager to ask).
class ToolkitWindowRaiser final : public WindowRaiser {
public:
    void present(WId) override {}
};
}  // namespace

WindowRaiser* createPlatformWindowRaiser() {
    if (QGuiApplication::platformName() == QLatin1String("xcb") && X11Session::isX11Session()) return new X11WindowRaiser;
    return new ToolkitWindowRaiser;
}
