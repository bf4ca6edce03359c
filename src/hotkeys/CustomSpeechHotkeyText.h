#pragma once

#include "platform/KeyEventMonitor.h"

#include <QString>

// How the custom speech hotkey is written, for the recorder that saves it and for everything
// that shows it (the tray menu, the health checks).
namespace CustomSpeechHotkeyText {

// The setting that holds the saved combination's text.
inline constexpr const char* kDisplayKey = "CustomSpeechHotkeyDisplay";

// "Not recorded yet".
QString notRecorded();
// How a key event is written: the modifiers in a fixed order, then the key.
QString shortcutDisplayText(const KeyEvent& event);
// The stored text of the saved combination, notRecorded() when there is none.
QString storedDisplay();

}  // namespace CustomSpeechHotkeyText
