// The stored Whisper model choice as read back, and the one Preferences window brought to
// the front before it switches to the asked page.
#include <QWidget>
#include <gtest/gtest.h>

#include "engines/local/LocalWhisperModelOption.h"
#include "history/UsageTracker.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

// Only a known name such as "small" comes back as stored. A missing value, an unknown name such as
// "large" and a number all read as "base".
TEST(WhisperModelChoice, UnknownOrMissingChoicesFallBackToBase) {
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

TEST(PreferencesWindow, ShowsThenSelectsThePage) {
    QObject context;
    QStringList pages;
    // Observing with an empty name records every notification, so the page-selection one is seen
    // whatever posts it.
    NotificationCenter::defaultCenter().addObserver(QString(), &context,
                                                    [&](const Notification& n) { pages << n.name; });
    PreferencesWindowController& controller = PreferencesWindowController::shared();
    controller.showAboutPage();
    EXPECT_TRUE(controller.window()->isVisible());
    // showAboutPage must not post the page notification before it returns, so the test then waits
    // for it.
    EXPECT_TRUE(pages.isEmpty()) << "the page is selected after the window is in front";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pages.contains(QStringLiteral("OpenAboutPreferences")); }));
    controller.window()->close();
    EXPECT_FALSE(controller.window()->isVisible());
    // shared() must hand back the same controller after its window is closed.
    EXPECT_EQ(&PreferencesWindowController::shared(), &controller) << "closing keeps the one window";
}

}  // namespace
