/*
 * Returns the process-wide AudioDevices: a test instance while one is set, otherwise a platform
 * backend made on the first call.
 */
#include "platform/AudioDevices.h"

#include <atomic>

namespace {
std::atomic<AudioDevices*> g_override{nullptr};
}

AudioDevices& AudioDevices::shared() {
    if (AudioDevices* devices = g_override.load()) return *devices;
    static AudioDevices* instance = createPlatformAudioDevices();  // never destroyed
    return *instance;
}

void AudioDevices::setSharedForTesting(AudioDevices* devices) { g_override = devices; }
