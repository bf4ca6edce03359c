#include "app/SpeechHotkeyRegistration.h"

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"

namespace {
constexpr quint32 kSpaceKey = 49;
constexpr quint32 kTKey = 17;
using Behavior = HotkeyManager::ModifierShortcutBehavior;

qint64 storedInteger(const Defaults& defaults, const QString& key, qint64 fallback) {
    return defaults.object(key).isValid() ? defaults.integer(key) : fallback;
}

void registerCustomCombination(HotkeyManager& manager, const Defaults& defaults) {
    const qint64 keyCode = storedInteger(defaults, QStringLiteral("CustomSpeechHotkeyKeyCode"), -1);
    const qint64 flags = storedInteger(defaults, QStringLiteral("CustomSpeechHotkeyModifiers"), 0);
    // A negative flag set can only come from editing the store by hand: treated like a
    // missing combination.
    if (keyCode < 0 || keyCode > 65535 || flags < 0) {
        manager.unregister();
        manager.setRegistrationMessage(
            QStringLiteral("No custom combination recorded. Click Record, then press your desired keys."));
        return;
    }
    if (quint64(flags) & ModifierFlag::function) {
        manager.registerFnCombination(quint16(keyCode), quint64(flags));
        return;
    }
    manager.registerCarbonHotKey(quint32(keyCode), HotkeyManager::carbonModifiers(quint64(flags)));
}
}  // namespace

void registerSpeechHotkey(HotkeyManager& manager, const Defaults& defaults) {
    const qint64 preset = storedInteger(defaults, QStringLiteral("SelectedShortcutIndex"), SpeechHotkeyOption::defaultId);
    switch (preset) {
    case 0: manager.registerCarbonHotKey(kSpaceKey, CarbonModifier::option); break;
    case 2: manager.registerCarbonHotKey(kTKey, CarbonModifier::option | CarbonModifier::shift); break;
    case 3: manager.registerCarbonHotKey(kSpaceKey, CarbonModifier::control | CarbonModifier::option); break;
    case 4: manager.registerModifierShortcut(ModifierFlag::function, Behavior::holdToTalk); break;
    case 5: manager.registerModifierShortcut(ModifierFlag::option, Behavior::holdToTalk); break;
    case 6: manager.registerModifierShortcut(ModifierFlag::control, Behavior::holdToTalk); break;
    case 7: manager.registerModifierShortcut(ModifierFlag::option, Behavior::doubleTap); break;
    case 8: registerCustomCombination(manager, defaults); break;
    default:  // preset 1 and every unknown value: Option–Command–T
        manager.registerCarbonHotKey(kTKey, CarbonModifier::option | CarbonModifier::command);
        break;
    }
}
