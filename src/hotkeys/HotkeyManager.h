#pragma once

#include <functional>

// The global speech hotkey. This build registers no hotkey yet; the callbacks are kept for
// the registrations to come.
class HotkeyManager {
public:
    static HotkeyManager& shared();

    std::function<void()> onTrigger;
    std::function<void()> onHoldStarted;
    std::function<void()> onHoldEnded;

    void unregister();
};
