#pragma once

#include "platform/FocusedWindow.h"

// A focused window of a class a test picks, for logic that must not depend on which window
// of the test X server happens to have the focus.
class FixedFocusedWindow : public FocusedWindow {
public:
    std::optional<WindowClass> focused;

    std::optional<WindowClass> windowClass() override { return focused; }
};
