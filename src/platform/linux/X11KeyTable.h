#pragma once

#include <QtGlobal>
#include <optional>

// The one translation between the virtual key codes and modifier values the settings store
// and X11 key symbols and modifier masks. Nothing else in the program knows X11 keys.
namespace X11KeyTable {
// The X11 key symbol of a virtual key code, or nothing when the key has no X11 equivalent.
std::optional<unsigned long> keysymForVirtualKey(quint32 keyCode);
// The virtual key code of an X11 key symbol, or nothing.
std::optional<quint16> virtualKeyForKeysym(unsigned long keysym);
// The virtual key code of a Qt key, or nothing.
std::optional<quint16> virtualKeyForQtKey(int qtKey);
// The modifier flag a modifier key symbol stands for (0 when it is no hotkey modifier).
quint64 modifierFlagForKeysym(unsigned long keysym);
// The X11 modifier mask of a Carbon modifier mask (Control = Ctrl, Option = Alt (Mod1),
// Command = Super (Mod4), Shift = Shift).
unsigned int x11MaskForCarbonModifiers(quint32 carbonModifiers);
// The key symbol that stands in for Fn: the Menu key.
unsigned long functionKeysym();
}  // namespace X11KeyTable
