#include "hotkeys/SpeechHotkeyOption.h"

const std::vector<SpeechHotkeyOption>& SpeechHotkeyOption::all() {
    // Built once (thread-safe static initialisation) and never changed or destroyed.
    static const auto* options = new std::vector<SpeechHotkeyOption>{
        {0, QStringLiteral("Option + Space — Press to Start/Stop"),
         QStringLiteral("Press Option + Space → release → talk → press Option + Space again"), std::nullopt},
        {1, QStringLiteral("Option + Command + T — Press to Start/Stop"),
         QStringLiteral("Press Option + Command + T → release → talk → press Option + Command + T again"),
         std::nullopt},
        {2, QStringLiteral("Option + Shift + T — Press to Start/Stop"),
         QStringLiteral("Press Option + Shift + T → release → talk → press Option + Shift + T again"), std::nullopt},
        {3, QStringLiteral("Control + Option + Space — Press to Start/Stop"),
         QStringLiteral("Press Control + Option + Space → release → talk → press Control + Option + Space again"),
         QStringLiteral("This is the default.")},
        {4, QStringLiteral("Fn — Hold to Talk"), QStringLiteral("Hold Fn → talk while holding → release Fn"),
         QStringLiteral("macOS may reserve or remap Fn.")},
        {5, QStringLiteral("Option — Hold to Talk"),
         QStringLiteral("Hold Option → talk while holding → release Option"),
         QStringLiteral("Do not press another key during the hold.")},
        {6, QStringLiteral("Control — Hold to Talk"),
         QStringLiteral("Hold Control → talk while holding → release Control"),
         QStringLiteral("Do not press another key during the hold.")},
        {7, QStringLiteral("Option — Double-Tap to Start/Stop"),
         QStringLiteral("Double-tap Option → talk → double-tap Option again"), std::nullopt},
        {8, QStringLiteral("Create Custom Hotkey"),
         QStringLiteral("Click Record and enter a combination → press and release it → talk → press it again"),
         QStringLiteral("Test Window confirms whether this Mac receives it.")},
    };
    return *options;
}

const SpeechHotkeyOption& SpeechHotkeyOption::option(int id) {
    for (const SpeechHotkeyOption& option : all())
        if (option.id == id) return option;
    return all()[3];
}
