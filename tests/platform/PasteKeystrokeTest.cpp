/*
 * Checks pasteKeystrokeForWindow, which picks the keystroke that pastes into a window from its
 * instance and class names. Shift+Insert goes to the xterm and urxvt family, Control+Shift+V to
 * the other known terminals, and Control+V to any other window, to empty names and to no window at
 * all. A name matches only when whole, and either of the two names is enough. Only Shift+Insert is
 * reported as pasting the primary selection.
 */
#include "platform/PasteKeystroke.h"

#include <gtest/gtest.h>

namespace {

// Builds a WindowClass from the instance name, then the class name, the order WM_CLASS lists them
// in.
WindowClass window(const char* instanceName, const char* className) {
    return {QString::fromLatin1(instanceName), QString::fromLatin1(className)};
}

// WM_CLASS as the programs really set it, and the renamings a user can make.
TEST(PasteKeystrokeTest, TerminalsAreKnownByTheirWindowClass) {
    // Each row pairs a window's names with its expected keystroke. The renamed xterm rows show
    // that one matching name is enough, and "sterminal" shows that a name merely containing a
    // terminal's name is not taken for it.
    const struct {
        WindowClass window;
        PasteKeystroke expected;
    } rows[] = {
        {window("xterm", "XTerm"), PasteKeystroke::shiftInsert},
        {window("uxterm", "UXTerm"), PasteKeystroke::shiftInsert},
        {window("urxvt", "URxvt"), PasteKeystroke::shiftInsert},
        {window("work", "XTerm"), PasteKeystroke::shiftInsert},      // xterm -name work
        {window("xterm", "Scratch"), PasteKeystroke::shiftInsert},   // xterm -class Scratch
        {window("gnome-terminal-server", "Gnome-terminal"), PasteKeystroke::controlShiftV},
        {window("konsole", "konsole"), PasteKeystroke::controlShiftV},
        {window("xfce4-terminal", "Xfce4-terminal"), PasteKeystroke::controlShiftV},
        {window("kitty", "kitty"), PasteKeystroke::controlShiftV},
        {window("Alacritty", "Alacritty"), PasteKeystroke::controlShiftV},
        {window("tilix", "Tilix"), PasteKeystroke::controlShiftV},
        {window("terminator", "Terminator"), PasteKeystroke::controlShiftV},
        {window("st-256color", "st-256color"), PasteKeystroke::controlShiftV},
        {window("st", "St"), PasteKeystroke::controlShiftV},
        {window("org.wezfurlong.wezterm", "org.wezfurlong.wezterm"), PasteKeystroke::controlShiftV},
        {window("foot", "foot"), PasteKeystroke::controlShiftV},
        {window("qterminal", "qterminal"), PasteKeystroke::controlShiftV},
        {window("lxterminal", "Lxterminal"), PasteKeystroke::controlShiftV},
        {window("gedit", "Gedit"), PasteKeystroke::controlV},
        {window("Navigator", "firefox"), PasteKeystroke::controlV},
        {window("sterminal", "Sterminal"), PasteKeystroke::controlV},  // whole names only
        {window("", ""), PasteKeystroke::controlV},
    };
    for (const auto& row : rows) {
        // Both names go into the trace because several rows share one of them.
        SCOPED_TRACE((row.window.instanceName + u' ' + row.window.className).toStdString());
        EXPECT_EQ(pasteKeystrokeForWindow(row.window), row.expected);
    }
    // With no window known, plain Control+V is chosen.
    EXPECT_EQ(pasteKeystrokeForWindow(std::nullopt), PasteKeystroke::controlV);
}

// Wayland app ids, which stand for both names (the app id read from the compositor's list of
// windows): those the terminals gave their windows on sway, and documented ones.
TEST(PasteKeystrokeTest, TerminalsAreKnownByTheirWaylandAppId) {
    // A Wayland window has one app id, so it is given as both names. Each of these terminals gets
    // Control+Shift+V, none of them Shift+Insert.
    for (const char* appId : {"foot", "footclient", "gnome-terminal-server", "org.gnome.Console", "org.gnome.Ptyxis",
                              "app.devsuite.Ptyxis", "org.kde.konsole", "org.kde.yakuake", "kitty", "Alacritty",
                              "org.wezfurlong.wezterm", "xfce4-terminal", "tilix", "terminator", "qterminal",
                              "lxterminal", "mate-terminal", "terminology", "sakura", "guake", "com.mitchellh.ghostty",
                              "x-terminal-emulator"}) {
        SCOPED_TRACE(appId);
        EXPECT_EQ(pasteKeystrokeForWindow(window(appId, appId)), PasteKeystroke::controlShiftV);
    }
    // The ids of non-terminal programs fall back to Control+V.
    for (const char* appId : {"org.gnome.TextEditor", "firefox", "org.kde.kate", "paste_target"})
        EXPECT_EQ(pasteKeystrokeForWindow(window(appId, appId)), PasteKeystroke::controlV) << appId;
}

// Shift+Insert is the one keystroke here that pastes the primary selection.
TEST(PasteKeystrokeTest, OnlyShiftInsertPastesThePrimarySelection) {
    EXPECT_TRUE(pastesPrimarySelection(PasteKeystroke::shiftInsert));
    EXPECT_FALSE(pastesPrimarySelection(PasteKeystroke::controlShiftV));
    EXPECT_FALSE(pastesPrimarySelection(PasteKeystroke::controlV));
}

}  // namespace
