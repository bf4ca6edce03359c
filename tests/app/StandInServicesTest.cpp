// The services this build stands in for: each fails honestly and says why.
#include <QWidget>
#include <gtest/gtest.h>

#include "app/UsageTracker.h"
#include "automation/AIEnrichmentService.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

// The enrichment service is called twice. With no types selected, its error outcome arrives before
// enrich returns. With summary selected, the outcome is passed to deliverEnrichmentResult, whose
// callback must run on the main thread. The saved history item must then read back as failed, with
// the missing-key message.
TEST(StandInServices, EnrichmentFailsAndIsRecordedInTheHistory) {
    ScopedStandardDefaults defaults;
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTimeUtc();
    item.text = QStringLiteral("hello");
    item.engine = QStringLiteral("Apple Speech");
    UsageTracker::saveHistory({item});
    // The item is saved and marked pending before enriching, so the final checks have a stored
    // entry to read back.
    UsageTracker::markEnrichmentPending(item.id);

    std::optional<AIEnrichmentService::Outcome> immediate;
    AIEnrichmentService::shared().enrich(item.text, {}, [&](const auto& outcome) { immediate = outcome; });
    // This is checked without waiting, so the callback must already have run inside enrich.
    ASSERT_TRUE(immediate.has_value());
    EXPECT_EQ(std::get<EnrichmentError>(*immediate).description(), QStringLiteral("No enrichment types are selected."));

    std::optional<bool> deliveredOnMain;
    // This outcome may arrive later, so delivery is awaited with waitUntil rather than checked at
    // once.
    AIEnrichmentService::shared().enrich(item.text, {EnrichmentType::summary}, [&](const auto& outcome) {
        AIEnrichmentService::shared().deliverEnrichmentResult(
            outcome, item.id, [&](const auto&) { deliveredOnMain = MainQueue::isMainThread(); });
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return deliveredOnMain.has_value(); }));
    EXPECT_TRUE(*deliveredOnMain);
    const QList<HistoryItem> history = UsageTracker::loadHistory();
    // Delivery must update the one saved item, not add another.
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].enrichmentState, EnrichmentState::failed);
    EXPECT_EQ(history[0].enrichmentError, QStringLiteral("Add a Gemini or OpenAI API key to generate enrichment."));
}

TEST(StandInServices, SelectedWhisperModel) {
    ScopedStandardDefaults defaults;
    const struct {
        QVariant stored;
        const char* expected;
    } cases[] = {{{}, "base"}, {QStringLiteral("small"), "small"}, {QStringLiteral("large"), "base"}, {5, "base"}};
    for (const auto& c : cases) {
        defaults.store.set(QStringLiteral("WhisperModelVariant"), c.stored);
        EXPECT_EQ(LocalWhisperModelOption::selected(), QLatin1String(c.expected)) << c.stored.toString().toStdString();
    }
}

TEST(StandInServices, PreferencesWindowShowsThenSelectsThePage) {
    QObject context;
    QStringList pages;
    NotificationCenter::defaultCenter().addObserver(QString(), &context,
                                                    [&](const Notification& n) { pages << n.name; });
    PreferencesWindowController& controller = PreferencesWindowController::shared();
    controller.showAboutPage();
    EXPECT_TRUE(controller.window()->isVisible());
    // The page is selected only after showAboutPage returns, so no notification can have arrived
    // yet.
    EXPECT_TRUE(pages.isEmpty()) << "the page is selected after the window is in front";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pages.contains(QStringLiteral("OpenAboutPreferences")); }));
    controller.window()->close();
    EXPECT_FALSE(controller.window()->isVisible());
    // Closing hides the window, but shared() keeps returning the same controller.
    EXPECT_EQ(&PreferencesWindowController::shared(), &controller) << "closing keeps the one window";
}

}  // namespace
