// Placeholder until the single-instance gate lands: this copy always runs and takes the
// hotkey ownership at once.
#include "app/AppDelegate.h"
#include "hotkeys/HotkeyOwnership.h"

QDateTime AppDelegate::executableBuildDate(const std::optional<QString>&) { return {}; }

bool AppDelegate::enforceSingleInstance() {
    ownsGlobalHotkeys = HotkeyOwnership::shared().acquire();
    return ownsGlobalHotkeys;
}

void AppDelegate::observeInstanceLaunches() {}

void AppDelegate::resolveLaunchedInstance(const Notification&) {}
