#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class QKeyEvent;

// Translates a key event of this application's own windows into the virtual key code and
// modifier flags the hotkey settings store (the same table the global hotkeys use).
namespace VirtualKeyMap {
struct Key {
    quint16 keyCode = 0;
    QString charactersIgnoringModifiers;  // empty when the key types no character
};
// The key of `event`, or nothing when the key has no virtual key code.
std::optional<Key> keyOf(const QKeyEvent& event);
// True for the key that stands in for Fn: it acts as the Function modifier.
bool isFunctionKey(const QKeyEvent& event);
// True for Shift, Control, Alt, Super, Caps Lock and the Fn stand-in: keys that only
// modify another key.
bool isModifierKey(const QKeyEvent& event);
// Modifier flags of `event` (without Function, which the caller tracks).
quint64 modifierFlagsOf(const QKeyEvent& event);
// The name of the key that stands in for Fn, for texts and the README.
QString functionKeyName();
}  // namespace VirtualKeyMap
