#pragma once

#include "platform/GlobalHotkeys.h"

#include <QString>
#include <optional>
#include <vector>

// One of the nine speech hotkey presets; `id` is the value stored in "SelectedShortcutIndex".
struct SpeechHotkeyOption {
    int id = 0;
    QString title;
    QString steps;
    std::optional<QString> note;

    static constexpr int defaultId = 3;
    static constexpr int customId = 8;

    // The presets in picker order.
    static const std::vector<SpeechHotkeyOption>& all();
    // The preset with `id`; the default preset (id 3) for any id not in the table.
    static const SpeechHotkeyOption& option(int id);
    // What preset `id` asks for (without an id or a description): a combination of a virtual key
    // and modifier flags, or a modifier alone held or double-tapped. The custom preset asks for
    // the recorded combination, none when no usable one is recorded; every id outside the table
    // asks for preset 1's keys, as its registration does.
    static std::optional<GlobalHotkeys::DesktopRequest> request(int id, qint64 customKeyCode, qint64 customFlags);
    // The steps of preset `id` performed with `keys` (the trigger a desktop bound), in the
    // shape of the preset's own steps.
    static QString stepsWithKeys(int id, const QString& keys);
};
