#pragma once

// Turning the mouse wheel over a scrolling page scrolls the page: a closed combo box never
// takes the wheel (only its open list scrolls), and a spin box or slider that the pointer
// passes over takes it only while it has keyboard focus (the user clicked or tabbed into it).
// Otherwise the wheel goes on to the control's parents, so the enclosing scroll area
// scrolls, and the wheel never gives such a control focus.
// Installed once on the application, before any window exists.
namespace WheelScrollPolicy {
void install();
}  // namespace WheelScrollPolicy
