/*
 * Holds the table of speech hotkey presets and maps a preset id to the desktop registration it
 * asks for and to its instruction text. option() resolves an id by scanning the table and falls
 * back to the default entry. stepsWithKeys() picks the sentence shape from that resolved preset.
 * request() builds the gesture, key code and modifier flags directly from the id.
 */
#include "hotkeys/SpeechHotkeyOption.h"

#include "platform/KeyEventMonitor.h"
#include "platform/PlatformTexts.h"

namespace {
// Every title, step text and note in the table is stored as PlatformTexts::onThisSystem returns
// it, not as written here.
QString shown(QStringView text) { return PlatformTexts::onThisSystem(text); }
}  // namespace

// Entries are listed with ids 0 to 8 in order, so each entry's index equals its id; option()
// matches on the id field and uses an index only in its fallback.
const std::vector<SpeechHotkeyOption>& SpeechHotkeyOption::all() {
    // Built once (thread-safe static initialisation) and never changed or destroyed.
    static const auto* options = new std::vector<SpeechHotkeyOption>{
        {0, shown(u"Option + Space — Press to Start/Stop"),
         shown(u"Press Option + Space → release → talk → press Option + Space again"), std::nullopt},
        {1, shown(u"Option + Command + T — Press to Start/Stop"),
         shown(u"Press Option + Command + T → release → talk → press Option + Command + T again"),
         std::nullopt},
        {2, shown(u"Option + Shift + T — Press to Start/Stop"),
         shown(u"Press Option + Shift + T → release → talk → press Option + Shift + T again"), std::nullopt},
        {3, shown(u"Control + Option + Space — Press to Start/Stop"),
         shown(u"Press Control + Option + Space → release → talk → press Control + Option + Space again"),
         shown(u"This is the default.")},
        {4, shown(u"Fn — Hold to Talk"), shown(u"Hold Fn → talk while holding → release Fn"),
         shown(u"macOS may reserve or remap Fn.")},
        {5, shown(u"Option — Hold to Talk"),
         shown(u"Hold Option → talk while holding → release Option"),
         shown(u"Do not press another key during the hold.")},
        {6, shown(u"Control — Hold to Talk"),
         shown(u"Hold Control → talk while holding → release Control"),
         shown(u"Do not press another key during the hold.")},
        {7, shown(u"Option — Double-Tap to Start/Stop"),
         shown(u"Double-tap Option → talk → double-tap Option again"), std::nullopt},
        {8, shown(u"Create Custom Hotkey"),
         shown(u"Click Record and enter a combination → press and release it → talk → press it again"),
         shown(u"Test Window confirms whether this Mac receives it.")},
    };
    return *options;
}

std::optional<GlobalHotkeys::DesktopRequest> SpeechHotkeyOption::request(int id, qint64 customKeyCode,
                                                                         qint64 customFlags) {
    using Gesture = GlobalHotkeys::DesktopRequest::Gesture;
    constexpr quint32 kSpace = 49;
    constexpr quint32 kT = 17;
    // Fills only gesture, key code and flags; id and description stay empty until
    // registerOnDesktop derives them from these three fields.
    auto make = [](Gesture gesture, quint32 keyCode, quint64 flags) {
        GlobalHotkeys::DesktopRequest request;
        request.gesture = gesture;
        request.keyCode = keyCode;
        request.modifierFlags = flags;
        return request;
    };
    switch (id) {
    case 0: return make(Gesture::press, kSpace, ModifierFlag::option);
    case 2: return make(Gesture::press, kT, ModifierFlag::option | ModifierFlag::shift);
    case 3: return make(Gesture::press, kSpace, ModifierFlag::control | ModifierFlag::option);
    // Hold and double-tap presets pass key code 0 because only the modifier flags define them, and
    // idOf leaves keyCode out of their ids.
    case 4: return make(Gesture::hold, 0, ModifierFlag::function);
    case 5: return make(Gesture::hold, 0, ModifierFlag::option);
    case 6: return make(Gesture::hold, 0, ModifierFlag::control);
    case 7: return make(Gesture::doubleTap, 0, ModifierFlag::option);
    // The range check keeps the key code within quint16, the width askDesktopAgain narrows it to.
    // For example, key 70000 or -1 gives no request, while key 17 with flags 0 gives a press of
    // key 17 with no modifiers.
    case customId:
        // A negative flag set can only come from editing the store by hand: no combination.
        if (customKeyCode < 0 || customKeyCode > 65535 || customFlags < 0) return std::nullopt;
        return make(Gesture::press, quint32(customKeyCode), quint64(customFlags));
    // Reached for id 1 and for any id outside the table, such as 42 or -1, and it returns preset
    // 1's press combination, whereas option() falls back to preset 3.
    default: return make(Gesture::press, kT, ModifierFlag::option | ModifierFlag::command);
    }
}

QString SpeechHotkeyOption::stepsWithKeys(int id, const QString& keys) {
    // Switching on option(id).id first maps an unknown id to preset 3 and its press sentence; id 5
    // with keys "Alt" gives "Hold Alt → talk while holding → release Alt".
    switch (option(id).id) {
    case 4:
    case 5:
    case 6: return QStringLiteral("Hold %1 → talk while holding → release %1").arg(keys);
    case 7: return QStringLiteral("Double-tap %1 → talk → double-tap %1 again").arg(keys);
    default: return QStringLiteral("Press %1 → release → talk → press %1 again").arg(keys);
    }
}

const SpeechHotkeyOption& SpeechHotkeyOption::option(int id) {
    for (const SpeechHotkeyOption& option : all())
        if (option.id == id) return option;
    // Index 3 holds id 3, defaultId, because of the table order.
    return all()[3];
}
