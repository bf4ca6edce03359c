// VirtualKeyMap for the application's own windows. Under X11 the key's unshifted symbol
// comes from the X key code (so Shift+1 is the 1 key); on other Qt platforms, which give
// no native key code, from the Qt key.
#include "platform/VirtualKeyMap.h"
#include "platform/KeyEventMonitor.h"
#include "platform/linux/X11KeyTable.h"
#include "platform/linux/X11Session.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {
// A connection for keyboard-mapping lookups, opened on first use and kept.
Display* lookupDisplay() {
    // Opened once, by the first caller, through a function-local static. On a platform other than
    // xcb it stays nullptr, so every lookup falls back to the Qt key. The connection is never
    // closed.
    static Display* display = QGuiApplication::platformName() == QLatin1String("xcb") ? X11Session::openDisplay()
                                                                                        : nullptr;
    return display;
}

std::optional<unsigned long> unshiftedKeysym(const QKeyEvent& event) {
    Display* display = lookupDisplay();
    // Under xcb the native scan code is the X key code, which must fit in a byte (KeyCode). Zero
    // means the event carried no native code.
    if (!display || event.nativeScanCode() == 0 || event.nativeScanCode() > 255) return std::nullopt;
    // Group 0, level 0 gives the unshifted symbol of the key, so Shift+1 yields the symbol of the
    // 1 key rather than the exclamation mark.
    const unsigned long keysym = XkbKeycodeToKeysym(display, KeyCode(event.nativeScanCode()), 0, 0);
    if (keysym == NoSymbol) return std::nullopt;
    return keysym;
}
}  // namespace

std::optional<VirtualKeyMap::Key> VirtualKeyMap::keyOf(const QKeyEvent& event) {
    Key key;
    if (const std::optional<unsigned long> keysym = unshiftedKeysym(event)) {
        const std::optional<quint16> code = X11KeyTable::virtualKeyForKeysym(*keysym);
        // A keysym the X table cannot map makes the event no key at all; it does not fall back to
        // the Qt key.
        if (!code) return std::nullopt;
        key.keyCode = *code;
        // Keysyms 0x20 to 0x7e and 0xa0 to 0xff equal their Latin-1 code points, so the symbol
        // converts straight to a character. For example, XK_a (0x61) gives "a". Other keysyms get
        // no characters.
        if ((*keysym >= 0x20 && *keysym <= 0x7e) || (*keysym >= 0xa0 && *keysym <= 0xff))
            key.charactersIgnoringModifiers = QString(QChar(char16_t(*keysym)));
        return key;
    }
    const std::optional<quint16> code = X11KeyTable::virtualKeyForQtKey(event.key());
    if (!code) return std::nullopt;
    key.keyCode = *code;
    // Qt reports letter keys as upper case (Key_A is 0x41), so the character is lowered. For
    // example, Key_A gives "a".
    if (event.key() >= 0x20 && event.key() <= 0xff) key.charactersIgnoringModifiers = QString(QChar(event.key())).toLower();
    return key;
}

bool VirtualKeyMap::isFunctionKey(const QKeyEvent& event) {
    if (const std::optional<unsigned long> keysym = unshiftedKeysym(event))
        return *keysym == X11KeyTable::functionKeysym();
    // Without a native code, the Qt Menu key stands for the function key, matching
    // functionKeyName.
    return event.key() == Qt::Key_Menu;
}

bool VirtualKeyMap::isModifierKey(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        // The function key also counts as a modifier, on either lookup path.
        return isFunctionKey(event);
    }
}

quint64 VirtualKeyMap::modifierFlagsOf(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= ModifierFlag::shift;
    if (modifiers & Qt::ControlModifier) flags |= ModifierFlag::control;
    // Alt becomes option and Meta (the Super key under Qt on X11) becomes command.
    if (modifiers & Qt::AltModifier) flags |= ModifierFlag::option;
    if (modifiers & Qt::MetaModifier) flags |= ModifierFlag::command;
    return flags;
}

QString VirtualKeyMap::functionKeyName() { return QStringLiteral("Menu"); }
