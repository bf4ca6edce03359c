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

// Nothing when a key binding of the desktop that runs a command can make `request`'s gesture;
// otherwise why not. Such a binding on a modifier also fires inside shortcuts (Ctrl+C runs
// the binding of Ctrl), so a modifier held alone cannot be told from one: only a release that
// the desktop reports when the key was tapped alone is of use, and that makes a double tap.
std::optional<QString> notBindableByCommand(const GlobalHotkeys::DesktopRequest& request);

// How a key binding must run `commands` where that is more than "on a key": the double tap's
// binding goes on the release of its key tapped alone, and a hold's release is run only when
// the key was held alone. Empty otherwise.
QString commandBindingNote(const GlobalHotkeys::DesktopRequest& request);

// The commands a desktop key binding runs for `request`: the press command first, then
// the release command where the gesture needs one (a double tap: one "tap" command on the
// key's release). `program` is the path of this program.
QStringList commands(const GlobalHotkeys::DesktopRequest& request, const QString& program);

// The lines of sway's configuration that bind the preset's keys to `commands`, or nothing
// when the keys have no sway name.
QStringList swayBindingLines(const GlobalHotkeys::DesktopRequest& request, const QString& program);

// The program's path quoted for a shell, as a key binding's command line is read by one.
QString shellQuoted(const QString& text);
}  // namespace DesktopHotkeyNames
