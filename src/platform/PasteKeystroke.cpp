#include "platform/PasteKeystroke.h"

#include <QHash>

namespace {
// Terminal emulators by WM_CLASS name or Wayland app id (seen running on sway, or taken from
// the terminal's own documentation where Debian 12 has no package), lower case. Checked
// against the class name first, then the instance name, so a renamed instance (xterm -name)
// or class still matches.
const QHash<QString, PasteKeystroke>& terminalKeystrokes() {
    static const auto* table = new QHash<QString, PasteKeystroke>{  // deliberately never destroyed
        // Shift+Insert pastes the primary selection; Ctrl+Shift is a key-entry mode in urxvt.
        {QStringLiteral("xterm"), PasteKeystroke::shiftInsert},
        {QStringLiteral("uxterm"), PasteKeystroke::shiftInsert},
        {QStringLiteral("urxvt"), PasteKeystroke::shiftInsert},
        {QStringLiteral("rxvt"), PasteKeystroke::shiftInsert},
        {QStringLiteral("rxvt-unicode"), PasteKeystroke::shiftInsert},
        // Ctrl+Shift+V pastes the clipboard.
        {QStringLiteral("gnome-terminal"), PasteKeystroke::controlShiftV},
        {QStringLiteral("gnome-terminal-server"), PasteKeystroke::controlShiftV},
        {QStringLiteral("kgx"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.gnome.console"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.gnome.zbrown.kingscross"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.gnome.ptyxis"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.gnome.ptyxis.devel"), PasteKeystroke::controlShiftV},
        {QStringLiteral("app.devsuite.ptyxis"), PasteKeystroke::controlShiftV},
        {QStringLiteral("konsole"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.kde.konsole"), PasteKeystroke::controlShiftV},
        {QStringLiteral("yakuake"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.kde.yakuake"), PasteKeystroke::controlShiftV},
        {QStringLiteral("xfce4-terminal"), PasteKeystroke::controlShiftV},
        {QStringLiteral("kitty"), PasteKeystroke::controlShiftV},
        {QStringLiteral("alacritty"), PasteKeystroke::controlShiftV},
        {QStringLiteral("tilix"), PasteKeystroke::controlShiftV},
        {QStringLiteral("com.gexperts.tilix"), PasteKeystroke::controlShiftV},
        {QStringLiteral("terminator"), PasteKeystroke::controlShiftV},
        {QStringLiteral("st"), PasteKeystroke::controlShiftV},
        {QStringLiteral("st-256color"), PasteKeystroke::controlShiftV},
        {QStringLiteral("stterm"), PasteKeystroke::controlShiftV},
        {QStringLiteral("org.wezfurlong.wezterm"), PasteKeystroke::controlShiftV},
        {QStringLiteral("wezterm"), PasteKeystroke::controlShiftV},
        {QStringLiteral("foot"), PasteKeystroke::controlShiftV},
        {QStringLiteral("footclient"), PasteKeystroke::controlShiftV},
        {QStringLiteral("qterminal"), PasteKeystroke::controlShiftV},
        {QStringLiteral("lxterminal"), PasteKeystroke::controlShiftV},
        {QStringLiteral("mate-terminal"), PasteKeystroke::controlShiftV},
        {QStringLiteral("terminology"), PasteKeystroke::controlShiftV},
        {QStringLiteral("sakura"), PasteKeystroke::controlShiftV},
        {QStringLiteral("guake"), PasteKeystroke::controlShiftV},
        {QStringLiteral("tilda"), PasteKeystroke::controlShiftV},
        {QStringLiteral("com.mitchellh.ghostty"), PasteKeystroke::controlShiftV},
        // GTK terminals started through Debian's x-terminal-emulator link take its name.
        {QStringLiteral("x-terminal-emulator"), PasteKeystroke::controlShiftV},
    };
    return *table;
}
}  // namespace

PasteKeystroke pasteKeystrokeForWindow(const std::optional<WindowClass>& window) {
    if (!window) return PasteKeystroke::controlV;
    const QHash<QString, PasteKeystroke>& table = terminalKeystrokes();
    for (const QString& name : {window->className, window->instanceName}) {
        const auto found = table.constFind(name.toLower());
        if (found != table.constEnd()) return *found;
    }
    return PasteKeystroke::controlV;
}

bool pastesPrimarySelection(PasteKeystroke keystroke) { return keystroke == PasteKeystroke::shiftInsert; }
