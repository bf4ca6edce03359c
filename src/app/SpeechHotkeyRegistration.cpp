/*
 * Reads the stored preset and custom combination, asks SpeechHotkeyOption for a desktop request
 * and registers it on the manager in the form its gesture needs; with no request the manager is
 * unregistered and shows how to record a combination.
 */
#include "app/SpeechHotkeyRegistration.h"

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"

#include <climits>

namespace {
using Behavior = HotkeyManager::ModifierShortcutBehavior;
using Gesture = GlobalHotkeys::DesktopRequest::Gesture;

// An absent key yields the fallback, so an unset custom key code reads as -1 and unset modifiers
// as 0.
qint64 storedInteger(const Defaults& defaults, const QString& key, qint64 fallback) {
    return defaults.object(key).isValid() ? defaults.integer(key) : fallback;
}
}  // namespace

void registerSpeechHotkey(HotkeyManager& manager, const Defaults& defaults) {
    const qint64 preset = storedInteger(defaults, QStringLiteral("SelectedShortcutIndex"), SpeechHotkeyOption::defaultId);
    // A stored preset outside the int range becomes 1 instead of being truncated.
    const std::optional<GlobalHotkeys::DesktopRequest> request = SpeechHotkeyOption::request(
        preset < INT_MIN || preset > INT_MAX ? 1 : int(preset),
        storedInteger(defaults, QStringLiteral("CustomSpeechHotkeyKeyCode"), -1),
        storedInteger(defaults, QStringLiteral("CustomSpeechHotkeyModifiers"), 0));
    if (!request) {
        manager.unregister();
        manager.setRegistrationMessage(
            QStringLiteral("No custom combination recorded. Click Record, then press your desired keys."));
        return;
    }
    // Hold and double-tap use modifiers alone; a press that includes the function modifier goes to
    // registerFnCombination, any other press to registerCarbonHotKey with converted modifier bits.
    switch (request->gesture) {
    case Gesture::hold: manager.registerModifierShortcut(request->modifierFlags, Behavior::holdToTalk); return;
    case Gesture::doubleTap: manager.registerModifierShortcut(request->modifierFlags, Behavior::doubleTap); return;
    case Gesture::press:
        if (request->modifierFlags & ModifierFlag::function)
            manager.registerFnCombination(quint16(request->keyCode), request->modifierFlags);
        else
            manager.registerCarbonHotKey(request->keyCode, HotkeyManager::carbonModifiers(request->modifierFlags));
        return;
    }
}
