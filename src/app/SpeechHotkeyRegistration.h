#pragma once

class Defaults;
class HotkeyManager;

// Turns the stored hotkey choice ("SelectedShortcutIndex" and, for the custom preset, the
// recorded combination) into exactly one registration on `manager`.
void registerSpeechHotkey(HotkeyManager& manager, const Defaults& defaults);
