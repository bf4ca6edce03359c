/*
 * Hands out the process's memory pressure monitor: the one installed for tests while set,
 * otherwise the platform backend, built once on first use.
 */
#include "platform/MemoryPressureMonitor.h"

#include <atomic>

namespace {
std::atomic<MemoryPressureMonitor*> g_override{nullptr};
}

MemoryPressureMonitor& MemoryPressureMonitor::shared() {
    if (MemoryPressureMonitor* monitor = g_override.load()) return *monitor;
    static MemoryPressureMonitor* instance = createPlatformMemoryPressureMonitor();  // never destroyed
    return *instance;
}

void MemoryPressureMonitor::setSharedForTesting(MemoryPressureMonitor* monitor) { g_override = monitor; }
