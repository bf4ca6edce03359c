/*
 * Hands out one process-wide key synthesizer: the one installed for tests while set, otherwise the
 * platform backend, created once on first use.
 */
#include "platform/KeySynthesizer.h"

#include <atomic>

namespace {
std::atomic<KeySynthesizer*> g_testSynthesizer{nullptr};
}

KeySynthesizer& KeySynthesizer::shared() {
    if (KeySynthesizer* fake = g_testSynthesizer.load()) return *fake;
    static KeySynthesizer* system = createPlatformKeySynthesizer();  // deliberately never destroyed
    return *system;
}

void KeySynthesizer::setSharedForTesting(KeySynthesizer* synthesizer) { g_testSynthesizer = synthesizer; }
