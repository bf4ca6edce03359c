#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The texts of the General page that depend on settings, as pure functions of them. Key
// names follow this computer's keyboard: the Function key of the presets is the Menu key.
namespace GeneralPageTexts {

// "Hold the key…" for the hold presets (4-6) by result mode, the double-tap sentence for 7,
// none for every other preset.
std::optional<QString> hotkeyExplanation(qint64 presetID, qint64 liveResultMode);
// Whether the note about modifier-only shortcuts shows: presets 4-7, and 8 when the custom
// combination holds the Function flag (a negative stored value holds none).
bool showsModifierOnlyNote(qint64 presetID, qint64 customModifiers);
// Where this session's hotkey keys come from, for the texts that differ by it.
enum class HotkeySession {
    grabsKeys,          // X11: the application takes the keys itself
    desktopShortcuts,   // the desktop's shortcut service binds them
    desktopKeyBinding,  // a key binding of the desktop's settings runs the hotkey command
};
// The small print under a modifier-only hotkey that works in `session`.
QString modifierOnlyNote(HotkeySession session);
QString customComboNote();

// The explanation under the result-mode picker; values other than 1 and 2 explain 0.
QString resultModeExplanation(qint64 liveResultMode);
QString resultModeLabel(int mode);
QString dictationInfoNote();
// The warning for the Function hold preset by result mode, and whether it offers the button.
// Where another program or shortcut holds the default hotkey's keys (`defaultKeysHeld`),
// neither points to them.
QString functionKeyWarning(qint64 liveResultMode, bool defaultKeysHeld = false);
bool functionKeyWarningOffersButton(qint64 liveResultMode, bool defaultKeysHeld = false);
QString useDefaultShortcutButtonTitle();

// What the current delivery settings will do with a finished transcription.
QString feedbackExplanation(qint64 liveResultMode, bool autoPaste, bool copyToClipboard);

QString greeting();
QString testLine();

}  // namespace GeneralPageTexts
