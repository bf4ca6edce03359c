/*
 * Returns a test-installed query when one is set, else the platform query made once on first use
 * and never freed.
 */
#include "platform/FocusedWindow.h"

#include <atomic>

namespace {
std::atomic<FocusedWindow*> g_testFocusedWindow{nullptr};
}

FocusedWindow& FocusedWindow::shared() {
    if (FocusedWindow* fake = g_testFocusedWindow.load()) return *fake;
    static FocusedWindow* system = createPlatformFocusedWindow();  // deliberately never destroyed
    return *system;
}

void FocusedWindow::setSharedForTesting(FocusedWindow* focusedWindow) { g_testFocusedWindow = focusedWindow; }
