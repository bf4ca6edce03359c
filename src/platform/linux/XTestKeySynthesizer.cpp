/*
 * Sends the paste keystroke as fake XTest key events on a connection of its own, opened lazily.
 * connect runs on every call and caches either the connection, with the key codes it resolved, or
 * the failure to open it. postPasteKeyDown lets go of the held modifiers, presses the keys of the
 * keystroke and remembers both lists. postPasteKeyUp releases those keys in reverse order and
 * presses the modifiers again, so key-down must come first for the lists to be filled. Each event
 * is announced to X11SynthesizedKeys before it is sent, so the key-event monitor can drop it.
 */
#include "platform/linux/XTestKeySynthesizer.h"

#include "platform/Log.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/X11SynthesizedKeys.h"

#include <QGuiApplication>
#include <QtGlobal>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Key codes are looked up once per connection. Zero means the keyboard map has no key for that
// symbol.
struct XTestKeySynthesizer::Connection {
    Display* display = nullptr;
    KeyCode control = 0;
    KeyCode shift = 0;
    KeyCode v = 0;
    KeyCode insert = 0;
};

namespace {
// Either the Qt platform name or the environment can mark a Wayland session; any one of them is
// enough.
bool isWaylandSession() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Lock keys change state on every press, so they are never released and pressed again.
bool isLockKey(Display* display, KeyCode code) {
    // The key is judged by its unshifted symbol, group 0 at level 0.
    const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
    return sym == XK_Caps_Lock || sym == XK_Num_Lock || sym == XK_Shift_Lock || sym == XK_Scroll_Lock;
}

// The modifier keys (Shift, Control, Alt, Super, ...) that are down right now.
std::vector<unsigned char> heldModifierKeys(Display* display) {
    std::vector<unsigned char> held;
    // XQueryKeymap fills a 256-bit vector with one bit per key code. For example, code 50 is bit 2
    // of byte 6.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return held;
    // The modifier map holds 8 rows (Shift, Lock, Control, Mod1 to Mod5) of max_keypermod codes
    // each, and zero marks an unused slot.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code == 0 || isLockKey(display, code)) continue;
        const bool down = (keys[code / 8] >> (code % 8)) & 1;
        bool listed = false;
        // A key mapped to several modifiers appears in several rows. It is listed once, so it is
        // released and pressed only once.
        for (unsigned char c : held) listed = listed || c == code;
        if (down && !listed) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

// Every key event of ours is announced first, so the key-event monitor can tell it from
// the keys of other programs that come through the same XTest keyboard.
void send(Display* display, KeyCode code, bool press) {
    // The announcement comes before the event, so the monitor, which may run on another thread,
    // finds the event listed when it comes back.
    X11SynthesizedKeys::willSend(code, press);
    // The last argument is a delay; CurrentTime, which is zero, sends the event at once.
    XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
}
}  // namespace

XTestKeySynthesizer::XTestKeySynthesizer(QByteArray displayName) : m_displayName(std::move(displayName)) {}

XTestKeySynthesizer::~XTestKeySynthesizer() {
    if (m_connection && m_connection->display) XCloseDisplay(m_connection->display);
}

bool XTestKeySynthesizer::connect() {
    if (m_connection) return true;
    // A display or extension failure is not retried. The Wayland check is not cached and runs
    // again on every call.
    if (m_connectionFailed) return false;
    if (isWaylandSession()) {
        Log::line(QStringLiteral("ClipboardManager: a Wayland session takes no synthesized paste keystroke"));
        return false;
    }
    // With an empty name, Xlib reads $DISPLAY.
    Display* display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (display == nullptr) {
        m_connectionFailed = true;
        Log::line(QStringLiteral("ClipboardManager: no X display for the paste keystroke"));
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    // Control and V are required. The version numbers the XTest query fills in go unused.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor) || control == 0 || v == 0) {
        XCloseDisplay(display);
        m_connectionFailed = true;
        Log::line(QStringLiteral("ClipboardManager: the X server offers no XTest keystrokes"));
        return false;
    }
    // Shift and Insert serve terminals only; a keyboard without them still pastes with Ctrl+V.
    m_connection = std::make_unique<Connection>(Connection{display, control, XKeysymToKeycode(display, XK_Shift_L),
                                                           v, XKeysymToKeycode(display, XK_Insert)});
    return true;
}

std::vector<unsigned char> XTestKeySynthesizer::keysOf(PasteKeystroke keystroke) const {
    // Called only after connect succeeded, so m_connection is set.
    const Connection& keys = *m_connection;
    switch (keystroke) {
    case PasteKeystroke::controlV: return {keys.control, keys.v};
    case PasteKeystroke::controlShiftV: return {keys.control, keys.shift, keys.v};
    case PasteKeystroke::shiftInsert: return {keys.shift, keys.insert};
    }
    return {};
}

bool XTestKeySynthesizer::postPasteKeyDown(PasteKeystroke keystroke) {
    if (!connect()) return false;
    const std::vector<unsigned char> keys = keysOf(keystroke);
    for (unsigned char code : keys) {
        // Shift or Insert may be zero when the keymap lacks them. controlShiftV and shiftInsert
        // then fail here, before any event is sent.
        if (code == 0) {
            Log::line(QStringLiteral("ClipboardManager: the keyboard has no key for the paste keystroke"));
            return false;
        }
    }
    Display* display = m_connection->display;
    // Held modifiers would combine with the paste keys (held Alt would turn Ctrl+V into
    // Ctrl+Alt+V). So they are released first, and their codes are kept for the key-up half.
    m_releasedModifiers = heldModifierKeys(display);
    for (unsigned char code : m_releasedModifiers) send(display, code, false);
    for (unsigned char code : keys) send(display, code, true);
    m_pressedKeys = keys;
    // XSync flushes the events and waits until the server has handled them, so they are in effect
    // before this returns.
    XSync(display, False);
    return true;
}

bool XTestKeySynthesizer::postPasteKeyUp() {
    if (!connect()) return false;
    Display* display = m_connection->display;
    // Releasing in reverse order lets V go before Control, as a typed combination would end.
    for (auto code = m_pressedKeys.rbegin(); code != m_pressedKeys.rend(); ++code) send(display, *code, false);
    m_pressedKeys.clear();
    // Pressing the modifiers again restores the keys the user still holds. Without an earlier
    // key-down the list is empty, and nothing is pressed.
    for (unsigned char code : m_releasedModifiers) send(display, code, true);
    m_releasedModifiers.clear();
    XSync(display, False);
    return true;
}

// Connecting here means that a route of xtest stands for a connection that is open.
PasteKeyRoute XTestKeySynthesizer::route() { return connect() ? PasteKeyRoute::xtest : PasteKeyRoute::none; }

KeySynthesizer* createXTestKeySynthesizer() { return new XTestKeySynthesizer(); }
