#include "platform/linux/X11FocusedWindow.h"
#include "platform/linux/SessionBackends.h"

#include <deque>
#include <utility>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "platform/linux/X11ErrorTrap.h"

namespace {
// Deeper than any window manager's frame nesting, small enough to stay quick.
constexpr int kMostAncestors = 32;
constexpr int kFrameDepth = 3;
constexpr int kMostFrameWindows = 256;

std::optional<WindowClass> classOf(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
    // WM_CLASS is of type STRING, which is Latin-1.
    WindowClass result{QString::fromLatin1(hint.res_name), QString::fromLatin1(hint.res_class)};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
}

// The window a window manager names as active (EWMH), or None.
Window activeWindow(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None) return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &remaining, &data) != Success)
        return None;
    Window window = None;
    // Format 32 data comes as an array of long, one per item.
    if (data != nullptr && type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<Window*>(data);
    if (data != nullptr) XFree(data);
    return window;
}

// The top-level window under the pointer, or None.
Window windowUnderPointer(Display* display) {
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return None;
    return child;
}

// Where the X server sends key events now.
Window keyboardWindow(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot: keys go to whichever window the pointer is over.
    if (focus == PointerRoot || focus == DefaultRootWindow(display)) focus = windowUnderPointer(display);
    if (focus == None) focus = activeWindow(display);
    return focus;
}

struct Family {
    Window parent = None;
    std::vector<Window> children;
};

std::optional<Family> familyOf(Display* display, Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    Family family{parent, std::vector<Window>(children, children + (children ? count : 0))};
    if (children) XFree(children);
    return family;
}

std::optional<WindowClass> classAboveOrAt(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    for (int step = 0; step < kMostAncestors && window != None && window != root; ++step) {
        if (std::optional<WindowClass> found = classOf(display, window)) return found;
        const std::optional<Family> family = familyOf(display, window);
        if (!family) return std::nullopt;
        window = family->parent;
    }
    return std::nullopt;
}

// A window manager's frame holds the application's window a few levels down.
std::optional<WindowClass> classBelow(Display* display, Window frame) {
    std::deque<std::pair<Window, int>> pending{{frame, 0}};
    int visited = 0;
    while (!pending.empty() && visited < kMostFrameWindows) {
        const auto [window, depth] = pending.front();
        pending.pop_front();
        const std::optional<Family> family = familyOf(display, window);
        if (!family) continue;
        for (Window child : family->children) {
            if (++visited > kMostFrameWindows) break;
            if (std::optional<WindowClass> found = classOf(display, child)) return found;
            if (depth + 1 < kFrameDepth) pending.emplace_back(child, depth + 1);
        }
    }
    return std::nullopt;
}
}  // namespace

X11FocusedWindow::~X11FocusedWindow() {
    if (m_display) XCloseDisplay(m_display);
}

bool X11FocusedWindow::connect() {
    if (m_display) return true;
    if (m_connectionFailed || !X11Session::isX11Session()) return false;
    m_display = X11Session::openDisplay();
    m_connectionFailed = m_display == nullptr;
    return m_display != nullptr;
}

std::optional<WindowClass> X11FocusedWindow::windowClass() {
    if (!connect()) return std::nullopt;
    X11ErrorTrap trap(m_display);
    const Window focus = keyboardWindow(m_display);
    if (focus == None) return std::nullopt;
    if (std::optional<WindowClass> found = classAboveOrAt(m_display, focus)) return found;
    return classBelow(m_display, focus);
}

FocusedWindow* createX11FocusedWindow() { return new X11FocusedWindow(); }
