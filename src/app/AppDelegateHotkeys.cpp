// Placeholder until the hotkey callbacks and the registration by preset land.
#include "app/AppDelegate.h"

void AppDelegate::hotkeyTriggered() {}

void AppDelegate::hotkeyHoldStarted() {}

void AppDelegate::hotkeyHoldEnded() {}

void AppDelegate::registerHotkey() {}
