// The preferences pages against the desktop's keyring, through the real keyring plugin on a bus
// of the test's own: while it never answers (a wallet waiting to be created, a hung Secret
// Service) a tour of the pages and engine clicks asks it once per key at a time, however often
// a page comes back, and the window goes on painting; while it holds nothing of ours, the pages
// ask it only what never opens a dialog.
#include "KeyringFixture.h"

#include "platform/MainQueue.h"
#include "platform/linux/SecretPresence.h"
#include "providers/ProviderCapabilities.h"
#include "support/MainThreadHolds.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/PreferencesWindowController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using namespace std::chrono_literals;

class KeyringPages : public KeyringFixture {
protected:
    void SetUp() override {
        KeyringFixture::SetUp();
        EngineReadinessCache::setSharedForTesting(&readiness);
    }
    void TearDown() override {
        KeyringFixture::TearDown();
        EngineReadinessCache::setSharedForTesting(nullptr);
    }

    // Providers, AI Enrichment, Test Window and back, with clicks on every engine on Providers,
    // the window painted after each (through Qt's raster engine and its thread pool).
    void tour(PreferencesWindowController& controller) {
        using Page = PreferencesPageTable::PageId;
        const QList<int> pages{Page::Providers, Page::Enrichment, Page::TestWindow, Page::Providers,
                               Page::TestWindow,  Page::Enrichment, Page::Providers};
        const qint64 engines[] = {0, 2, 3, 5, 1, 4, 0, 3};
        for (int page : pages) {
            controller.view()->selectPage(page);
            if (page == Page::Providers) {
                for (qint64 engine : engines) {
                    controller.view()->setTranscriptionEngine(engine);
                    readiness.refresh();
                    controller.window()->grab();
                }
            }
            controller.window()->grab();
            QCoreApplication::processEvents();
        }
    }

    EngineReadinessCache readiness{EngineReadinessCache::platformSources()};
};

TEST_F(KeyringPages, ATourAsksEachKeyOnceWhileItsQuestionIsInFlightAndTheWindowGoesOnPainting) {
    PreferencesWindowController controller;
    controller.bringToFront();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    MainThreadHolds holds;
    QElapsedTimer clock;
    clock.start();
    tour(controller);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keyring.calls() >= 3; }));
    // A while longer with every question in flight: the window still paints.
    for (int frame = 0; frame < 20; ++frame) {
        controller.window()->grab();
        bool ticked = false;
        MainQueue::asyncAfter(0.05, [&ticked] { ticked = true; });
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return ticked; }));
    }
    // A question nobody answers stays in flight for its bound: within each such span, one per
    // key (of presence, and a read where the page could not tell).
    const qint64 spans = clock.elapsed() / SecretPresence::kCallMilliseconds + 1;
    const int questions = credentials.probesStarted() + credentials.readsStarted();
    EXPECT_LE(questions, 2 * 3 * spans) << "a key was asked again while its question was in flight";
    EXPECT_LE(keyring.calls(), questions) << "the keyring was asked more often than the store asked it";
    // Told by where the GUI thread was while held, not by how long: a busy machine holds it for
    // seconds in painting too, a read of the silent keyring there for as long as the read waits.
    EXPECT_TRUE(holds.waitsOnOthers().isEmpty())
        << "the GUI thread waited on another party: " << holds.waitsOnOthers().mid(0, 2).join(QStringLiteral("; ")).toStdString();
    std::cout << "longest hold of the GUI thread " << holds.longestHoldMilliseconds() << " ms, " << holds.samples()
              << " samples of it held" << std::endl;
}

// A user of the engine on this computer who stored no key: the pages learn that no key is stored
// from searches, which never open a dialog, and read none.
TEST_F(KeyringPages, WithNoKeyStoredTheTourReadsNoKeyAndOpensNoDialog) {
    keyring.answerSearches();
    rig->defaults.set(QStringLiteral("TranscriptionEngine"), 1);
    PreferencesWindowController controller;
    controller.bringToFront();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    tour(controller);
    controller.view()->setTranscriptionEngine(1);
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; }));
    EXPECT_GT(credentials.probesStarted(), 0);
    EXPECT_EQ(credentials.readsStarted(), 0) << "a page read a key";
    EXPECT_EQ(keyring.callsOtherThanSearches(), 0) << "the keyring was asked something that can open a dialog";
}

}  // namespace
