/*
 * shared returns a raiser installed for tests, read atomically; otherwise it builds the platform
 * raiser once, on the first call, and keeps it.
 */
#include "platform/WindowRaiser.h"

#include <atomic>

namespace {
std::atomic<WindowRaiser*> g_testRaiser{nullptr};
}

WindowRaiser& WindowRaiser::shared() {
    if (WindowRaiser* fake = g_testRaiser.load()) return *fake;
    static WindowRaiser* system = createPlatformWindowRaiser();  // deliberately never destroyed
    return *system;
}

void WindowRaiser::setSharedForTesting(WindowRaiser* raiser) { g_testRaiser = raiser; }
