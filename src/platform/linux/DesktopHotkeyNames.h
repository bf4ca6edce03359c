#pragma once

#include "platform/GlobalHotkeys.h"

#include <QString>
#include <QStringList>
#include <optional>

// How the desktops name a hotkey the application asks for: the trigger of the freedesktop
// shortcut format (for the GlobalShortcuts portal) and the key-binding lines of sway's
// configuration, both made from the virtual key codes and modifier flags the settings store.
namespace DesktopHotkeyNames {
// "CTRL+ALT+space", "Menu": the preferred trigger of `request`, or nothing when a shortcut
// service cannot bind it (a modifier alone, a double tap, the Menu key as a modifier). The
// reason then goes to `whyNot`.
std::optional<QString> freedesktopTrigger(const GlobalHotkeys::DesktopRequest& request, QString* whyNot = nullptr);

// The commands a desktop key binding runs for `request`: the press command first, then
// the release command where the gesture needs one. `program` is the path of this program.
QStringList commands(const GlobalHotkeys::DesktopRequest& request, const QString& program);

// The lines of sway's configuration that bind the preset's keys to `commands`, or nothing
// when the keys have no sway name.
QStringList swayBindingLines(const GlobalHotkeys::DesktopRequest& request, const QString& program);

// The program's path quoted for a shell, as a key binding's command line is read by one.
QString shellQuoted(const QString& text);
}  // namespace DesktopHotkeyNames
