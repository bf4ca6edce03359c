#pragma once

#include <QString>
#include <optional>

// The keystroke that makes a window paste. Text fields take Ctrl+V; terminals pass Ctrl+V
// on to the program they run, so they paste with Ctrl+Shift+V, and the xterm family with
// Shift+Insert, which inserts the primary selection rather than the clipboard.
enum class PasteKeystroke { controlV, controlShiftV, shiftInsert };

// The two strings of an X11 window's WM_CLASS: the instance name (usually the program's
// name, changed with -name) and the class name (the application's, e.g. "XTerm").
struct WindowClass {
    QString instanceName;
    QString className;
};

// The keystroke a window of this class pastes with: the terminals known to take another
// one, Ctrl+V for every other window and when the focused window is unknown.
PasteKeystroke pasteKeystrokeForWindow(const std::optional<WindowClass>& window);

// Whether the keystroke inserts the primary selection instead of the clipboard.
bool pastesPrimarySelection(PasteKeystroke keystroke);
