// The preferences pages while the desktop's keyring never answers (a wallet waiting to be
// created, a hung Secret Service), through the real keyring plugin on a bus of the test's own:
// a tour of the pages and engine clicks asks the keyring once per key at most, however often a
// page comes back, and the window goes on painting meanwhile.
#include "PipelineRig.h"
#include "SilentSecretService.h"

#include "platform/MainQueue.h"
#include "providers/ProviderCapabilities.h"
#include "support/MainThreadTurns.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/PreferencesWindowController.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// How late a 20 ms timer on the GUI thread may fire while the keyring is silent. Far above what
// a busy machine does to a free event loop, far below a window held by reads that never end.
constexpr qint64 kLongestTimerGapMs = 2500;

TEST(KeyringPages, ATourOfThePagesReadsEachKeyOnceAndTheWindowGoesOnPainting) {
    // Another desktop's name would send the keyring plugin to its own store.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"}) qunsetenv(name);
    SilentSecretService keyring;
    ASSERT_TRUE(keyring.start()) << "could not start a bus with a Secret Service";
    PipelineRig rig;
    CredentialStore credentials;  // the platform's keyring
    CredentialStore::setSharedForTesting(&credentials);
    EngineReadinessCache readiness(EngineReadinessCache::platformSources());
    EngineReadinessCache::setSharedForTesting(&readiness);

    {
        PreferencesWindowController controller;
        controller.bringToFront();
        QWidget* window = controller.window();
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(window));
        MainThreadTurns watch;
        using Page = PreferencesPageTable::PageId;
        const QList<int> tour{Page::Providers, Page::Enrichment, Page::TestWindow, Page::Providers,
                              Page::TestWindow,  Page::Enrichment, Page::Providers};
        const qint64 engines[] = {0, 2, 3, 5, 1, 0, 3};
        for (int step = 0; step < tour.size(); ++step) {
            controller.view()->selectPage(tour[step]);
            if (tour[step] == Page::Providers) {
                for (qint64 engine : engines) {
                    controller.view()->setTranscriptionEngine(engine);
                    readiness.refresh();
                    window->grab();  // painted through Qt's raster engine and its thread pool
                }
            }
            window->grab();
            // Every page's reads are asked before the next page comes.
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keyring.calls() > 0; }));
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return credentials.readsStarted() >= 3; }));
        // A while longer with every read in flight: the window still paints.
        const int calls = keyring.calls();
        for (int frame = 0; frame < 20; ++frame) {
            window->grab();
            bool ticked = false;
            MainQueue::asyncAfter(0.05, [&ticked] { ticked = true; });
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return ticked; }));
        }
        EXPECT_EQ(credentials.readsStarted(), 3) << "a key was read again while its read was in flight";
        EXPECT_EQ(keyring.calls(), calls) << "the keyring was asked again while every read was in flight";
        EXPECT_LE(watch.longestGapMilliseconds(), kLongestTimerGapMs) << "the GUI thread was held";
    }
    // Each read ends at its own bound, said in plain words.
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; }, 90s));
    EngineReadinessCache::setSharedForTesting(nullptr);
    CredentialStore::setSharedForTesting(nullptr);
}

}  // namespace
