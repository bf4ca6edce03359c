#include "platform/PasteKeystroke.h"

#include <gtest/gtest.h>

namespace {

WindowClass window(const char* instanceName, const char* className) {
    return {QString::fromLatin1(instanceName), QString::fromLatin1(className)};
}

// WM_CLASS as the programs really set it, and the renamings a user can make.
TEST(PasteKeystrokeTest, TerminalsAreKnownByTheirWindowClass) {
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
        SCOPED_TRACE((row.window.instanceName + u' ' + row.window.className).toStdString());
        EXPECT_EQ(pasteKeystrokeForWindow(row.window), row.expected);
    }
    EXPECT_EQ(pasteKeystrokeForWindow(std::nullopt), PasteKeystroke::controlV);
}

TEST(PasteKeystrokeTest, OnlyShiftInsertPastesThePrimarySelection) {
    EXPECT_TRUE(pastesPrimarySelection(PasteKeystroke::shiftInsert));
    EXPECT_FALSE(pastesPrimarySelection(PasteKeystroke::controlShiftV));
    EXPECT_FALSE(pastesPrimarySelection(PasteKeystroke::controlV));
}

}  // namespace
