// The services this build stands in for: each fails honestly and says why.
#include <QWidget>
#include <gtest/gtest.h>

#include "app/UsageTracker.h"
#include "engines/cloud/OpenAILiveTranscriptionClient.h"
#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

TEST(StandInServices, LocalWhisperCannotPrepareAndSaysSo) {
    ScopedStandardDefaults defaults;
    LocalWhisperClient& client = LocalWhisperClient::shared();
    std::optional<bool> prepared;
    client.prepareModel(QStringLiteral("base"), [&](bool success) { prepared = success; });
    EXPECT_FALSE(client.isPreparing());
    EXPECT_TRUE(client.preparationFailed());
    EXPECT_EQ(client.statusMessage(), LocalWhisperClient::unavailableMessage());
    EXPECT_EQ(client.loadedVariant(), std::nullopt);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return prepared.has_value(); }));
    EXPECT_FALSE(*prepared);
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.base")));

    std::optional<LocalWhisperClient::Result> result;
    client.transcribe(QStringLiteral("/nonexistent.wav"), false, {}, false, true, false,
                      [&](const LocalWhisperClient::Result& r) { result = r; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(std::get<AppError>(*result).description, LocalWhisperClient::unavailableMessage());
    client.releaseModel(QStringLiteral("The Vellicor is quitting."));  // nothing loaded: harmless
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

TEST(StandInServices, LiveSessionFinishReportsTheMissingConnection) {
    OpenAILiveTranscriptionClient& client = OpenAILiveTranscriptionClient::shared();
    client.start(QStringLiteral("key"), true, {}, [](const QString&) {});
    client.appendAudio(AudioBuffer{});
    std::optional<QString> error;
    client.finish([&](const OpenAILiveTranscriptionClient::Result& result) {
        const QString description = std::get<OpenAILiveTranscriptionError>(result).description();
        MainQueue::async([&, description] { error = description; });
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return error.has_value(); }));
    EXPECT_TRUE(error->startsWith(QStringLiteral("The OpenAI live connection failed: ")));
    client.cancel();
}

TEST(StandInServices, PreferencesWindowShowsThenSelectsThePage) {
    QObject context;
    QStringList pages;
    NotificationCenter::defaultCenter().addObserver(QString(), &context,
                                                    [&](const Notification& n) { pages << n.name; });
    PreferencesWindowController& controller = PreferencesWindowController::shared();
    controller.showAboutPage();
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(pages.isEmpty()) << "the page is selected after the window is in front";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pages.contains(QStringLiteral("OpenAboutPreferences")); }));
    controller.window()->close();
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_EQ(&PreferencesWindowController::shared(), &controller) << "closing keeps the one window";
}

}  // namespace
