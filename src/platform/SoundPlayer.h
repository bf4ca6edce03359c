#pragma once

#include <QString>

// Short named sounds of the application ("Submarine", "Hero", "Sosumi"), played through
// the desktop's sound server.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // The sound server's player, created on first use and never destroyed.
    static SoundPlayer& shared();
    // Test seam: install another player (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(SoundPlayer* player);

    // Starts the sound and returns at once, without waiting for the sound server; a sound
    // that cannot be played is skipped silently. Any thread.
    virtual void play(const QString& name) = 0;
};

// The backend behind SoundPlayer::shared() on this platform.
SoundPlayer* createPlatformSoundPlayer();
