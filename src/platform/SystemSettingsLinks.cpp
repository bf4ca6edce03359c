/*
 * shared returns the test override when one is set; otherwise it returns a platform instance built
 * on the first call and never freed.
 */
#include "platform/SystemSettingsLinks.h"

#include <atomic>

namespace {
std::atomic<SystemSettingsLinks*> g_override{nullptr};
}

SystemSettingsLinks& SystemSettingsLinks::shared() {
    if (SystemSettingsLinks* links = g_override.load()) return *links;
    static SystemSettingsLinks* instance = createPlatformSystemSettingsLinks();  // never destroyed
    return *instance;
}

void SystemSettingsLinks::setSharedForTesting(SystemSettingsLinks* links) { g_override = links; }
