#include "hotkeys/HotkeyManager.h"

HotkeyManager& HotkeyManager::shared() {
    static HotkeyManager* manager = new HotkeyManager;  // never destroyed
    return *manager;
}

void HotkeyManager::unregister() {}
