#include "hotkeys/HotkeyOwnership.h"

HotkeyOwnership& HotkeyOwnership::shared() {
    static HotkeyOwnership* ownership = new HotkeyOwnership;  // never destroyed
    return *ownership;
}

bool HotkeyOwnership::acquire() { return true; }

void HotkeyOwnership::release() {}
