#pragma once

#include <chrono>

// Turning the mouse wheel over a scrolling page scrolls the page: a closed combo box never
// takes the wheel (only its open list scrolls), and a spin box or slider that the pointer
// passes over takes it only while it has keyboard focus (the user clicked or tabbed into it).
// Otherwise the wheel goes on to the control's parents, so the enclosing scroll area
// scrolls, and the wheel never gives such a control focus.
//
// As in a web browser, a gesture keeps the wheel until the wheel rests: a focused spin box
// or slider that the page's scrolling brings under the pointer takes no turn of that
// gesture, only of one that starts over it.
// Installed once on the application, before any window exists.
namespace WheelScrollPolicy {

// The wheel rests once no turn came for this long, by the times the window system gave the
// turns (so a busy application that handles them late does not split a gesture), or once
// the device says the gesture ended (touchpads with scroll phases).
inline constexpr std::chrono::milliseconds kRestInterval{500};

void install();
}  // namespace WheelScrollPolicy
