/*
 * Resolves PowerEvents::shared(): an instance installed for tests wins on each call; otherwise the
 * platform backend is created once.
 */
#include "platform/PowerEvents.h"

#include <atomic>

namespace {
std::atomic<PowerEvents*> g_override{nullptr};
}

PowerEvents& PowerEvents::shared() {
    if (PowerEvents* events = g_override.load()) return *events;
    static PowerEvents* instance = createPlatformPowerEvents();  // never destroyed
    return *instance;
}

// Storing nullptr makes shared() fall back to the platform backend.
void PowerEvents::setSharedForTesting(PowerEvents* events) { g_override = events; }
