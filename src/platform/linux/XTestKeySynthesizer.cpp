#include "platform/linux/XTestKeySynthesizer.h"

#include "platform/Log.h"
#include "platform/linux/X11SynthesizedKeys.h"

#include <QGuiApplication>
#include <QtGlobal>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

struct XTestKeySynthesizer::Connection {
    Display* display = nullptr;
    KeyCode control = 0;
    KeyCode v = 0;
};

namespace {
bool isWaylandSession() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Lock keys change state on every press, so they are never released and pressed again.
bool isLockKey(Display* display, KeyCode code) {
    const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
    return sym == XK_Caps_Lock || sym == XK_Num_Lock || sym == XK_Shift_Lock || sym == XK_Scroll_Lock;
}

// The modifier keys (Shift, Control, Alt, Super, ...) that are down right now.
std::vector<unsigned char> heldModifierKeys(Display* display) {
    std::vector<unsigned char> held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code == 0 || isLockKey(display, code)) continue;
        const bool down = (keys[code / 8] >> (code % 8)) & 1;
        bool listed = false;
        for (unsigned char c : held) listed = listed || c == code;
        if (down && !listed) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

// Every key event of ours is announced first, so the key-event monitor can tell it from
// the keys of other programs that come through the same XTest keyboard.
void send(Display* display, KeyCode code, bool press) {
    X11SynthesizedKeys::willSend(code, press);
    XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
}
}  // namespace

XTestKeySynthesizer::XTestKeySynthesizer(QByteArray displayName) : m_displayName(std::move(displayName)) {}

XTestKeySynthesizer::~XTestKeySynthesizer() {
    if (m_connection && m_connection->display) XCloseDisplay(m_connection->display);
}

bool XTestKeySynthesizer::connect() {
    if (m_connection) return true;
    if (m_connectionFailed) return false;
    if (isWaylandSession()) {
        Log::line(QStringLiteral("ClipboardManager: a Wayland session takes no synthesized paste keystroke"));
        return false;
    }
    Display* display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (display == nullptr) {
        m_connectionFailed = true;
        Log::line(QStringLiteral("ClipboardManager: no X display for the paste keystroke"));
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    if (!XTestQueryExtension(display, &event, &error, &major, &minor) || control == 0 || v == 0) {
        XCloseDisplay(display);
        m_connectionFailed = true;
        Log::line(QStringLiteral("ClipboardManager: the X server offers no XTest keystrokes"));
        return false;
    }
    m_connection = std::make_unique<Connection>(Connection{display, control, v});
    return true;
}

bool XTestKeySynthesizer::postPasteKeyDown() {
    if (!connect()) return false;
    Display* display = m_connection->display;
    m_releasedModifiers = heldModifierKeys(display);
    for (unsigned char code : m_releasedModifiers) send(display, code, false);
    send(display, m_connection->control, true);
    send(display, m_connection->v, true);
    XSync(display, False);
    return true;
}

bool XTestKeySynthesizer::postPasteKeyUp() {
    if (!connect()) return false;
    Display* display = m_connection->display;
    send(display, m_connection->v, false);
    send(display, m_connection->control, false);
    for (unsigned char code : m_releasedModifiers) send(display, code, true);
    m_releasedModifiers.clear();
    XSync(display, False);
    return true;
}
