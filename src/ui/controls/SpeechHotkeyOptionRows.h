#pragma once

#include <QString>
#include <optional>

class QComboBox;
struct SpeechHotkeyOption;

// The help line of a hotkey preset: its steps (performed with the keys a desktop bound, when
// it bound any), " → text is pasted.", then its note when it has one.
QString speechHotkeyHelpLine(const SpeechHotkeyOption& option, const std::optional<QString>& boundKeys = std::nullopt);

// Fills a preset picker with one row per preset in table order: the title as text, the id
// as item data and the help line as tooltip. Replaces any rows it held; selects nothing and
// emits no selection signal of its own (signals are blocked while it fills).
void speechHotkeyOptionRows(QComboBox* picker);

// Why preset `id` cannot work in this session (the shared hotkey manager's answer; for the
// custom preset, about the combination the settings hold), or nothing where it can.
std::optional<QString> speechHotkeyUnavailableReason(int id);

// Whether another program or desktop shortcut holds the keys of preset `id` (for the custom
// preset: of the combination the settings hold), as the system or the desktop said when the
// keys were asked for: known for the chosen hotkey from its registration, and for keys chosen
// before in this run until they are chosen again and work.
bool speechHotkeyKeysHeld(int id);

// Shows the rows of a picker filled above as they are in this session: a preset that cannot
// work is disabled, with the reason as its tooltip and accessible description; the others
// are enabled, with their help line as tooltip.
void markUnavailableSpeechHotkeys(QComboBox* picker);

// The row of `id` in a picker filled above, -1 when no row has it.
int speechHotkeyRowOf(const QComboBox* picker, int id);
