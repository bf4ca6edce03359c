#pragma once

#include <QString>
#include <optional>

// Whether the graphical session the application needs can be reached, asked before Qt
// starts (Qt's X11 platform aborts the process when it cannot connect).
namespace DisplayConnection {
// Picks the window system for Qt before it starts, unless the user named one
// (QT_QPA_PLATFORM): on a Wayland session the windows run through Xwayland when it is
// there, natively otherwise.
void chooseWindowSystem();

// None when the display answers (or another Qt platform was chosen); otherwise one line
// that says what is missing.
std::optional<QString> problem();
}  // namespace DisplayConnection
