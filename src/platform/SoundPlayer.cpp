/*
 * Resolves SoundPlayer::shared(): a player installed for tests wins on each call; otherwise the
 * platform player is created once.
 */
#include "platform/SoundPlayer.h"

#include <atomic>

namespace {
std::atomic<SoundPlayer*> g_testPlayer{nullptr};
}

SoundPlayer& SoundPlayer::shared() {
    if (SoundPlayer* fake = g_testPlayer.load()) return *fake;
    static SoundPlayer* player = createPlatformSoundPlayer();  // deliberately never destroyed
    return *player;
}

void SoundPlayer::setSharedForTesting(SoundPlayer* player) { g_testPlayer = player; }
