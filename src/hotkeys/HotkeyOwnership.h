#pragma once

// The lock that keeps the global hotkeys to one running copy. This build takes no lock yet:
// acquiring always succeeds and releasing has nothing to give back.
class HotkeyOwnership {
public:
    static HotkeyOwnership& shared();

    bool acquire();
    void release();
};
