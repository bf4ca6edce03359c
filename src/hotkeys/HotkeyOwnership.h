#pragma once

#include <QString>

// Decides which running copy owns the global hotkeys: the one holding an exclusive
// advisory lock (flock) on "Murmelo/global-hotkey.lock" in the data folder. The file's
// contents never matter and it is never deleted; the system drops the lock when the
// owning process ends, also when it is killed. Main thread only.
class HotkeyOwnership final {
public:
    static HotkeyOwnership& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(HotkeyOwnership* ownership);

    HotkeyOwnership() = default;
    ~HotkeyOwnership();
    HotkeyOwnership(const HotkeyOwnership&) = delete;
    HotkeyOwnership& operator=(const HotkeyOwnership&) = delete;

    // True when this process holds the lock after the call. Never waits.
    bool acquire();
    // Gives the lock back; acquire() may be called again afterwards.
    void release();

    bool isOwner() const { return m_isOwner; }
    int fileDescriptor() const { return m_fileDescriptor; }

    // The path of the lock file.
    static QString lockFilePath();

private:
    int m_fileDescriptor = -1;
    bool m_isOwner = false;
};
