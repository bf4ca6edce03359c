/*
 * Drives AppDelegate start-up, notification handling, reporting of damaged settings, and quitting,
 * against fakes for the status item and the user notifier. The fixture funnels fake events,
 * defaults writes and posted notifications into one timeline list, so a test can assert the exact
 * order of start-up steps. SetUp installs the fakes before any launch, and TearDown destroys the
 * delegate before removing them. Tests that swap in a file-backed standard store restore the
 * scoped store before theirs goes out of scope.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "automation/WatchFolderManager.h"
#include "fakes/FakeStatusItem.h"
#include "fakes/FakeUserNotifier.h"
#include "history/UsageTracker.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/NotificationCenter.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

// Start-up with a recording status item and notifier: each fake and the defaults store write
// into one shared timeline.
class AppDelegateStartup : public ::testing::Test {
protected:
    // Installed before any launch, so start-up's authorization request and notification posts
    // reach the fake.
    void SetUp() override {
        UserNotifier::setSharedForTesting(&notifier);
        notifier.events = [this](const QString& event) { timeline << event; };
        StatusItem::setFactoryForTesting([this] {
            auto item = std::make_unique<FakeStatusItem>();
            statusItem = item.get();
            // Captured at the moment the item is created, to prove the delegate is already
            // reachable through weakShared() by then.
            delegateKnownAtCreation = AppDelegate::weakShared() == delegate.get();
            item->events = [this](const QString& event) { timeline << event; };
            timeline << QStringLiteral("status item");
            return item;
        });
        // The store itself is the connection's context, so the connection ends with the scoped
        // store; each write becomes "stored <key>".
        QObject::connect(&defaults.store, &Defaults::valueChanged, &defaults.store,
                         [this](const QString& key) { timeline << QStringLiteral("stored ") + key; });
        // Each post this observer receives becomes "posted <name>", which RunsItsStepsInOrder
        // waits for; observerContext ties the observer to the fixture.
        NotificationCenter::defaultCenter().addObserver(QString(), &observerContext, [this](const Notification& n) {
            timeline << QStringLiteral("posted ") + n.name;
        });
        // The preferences window is shared across tests, so it is hidden first to give the
        // visibility checks a known starting state.
        PreferencesWindowController::shared().window()->hide();
    }

    void TearDown() override {
        // The delegate is destroyed first, so its teardown still finds the fakes installed.
        delegate.reset();
        StatusItem::setFactoryForTesting({});
        UserNotifier::setSharedForTesting(nullptr);
        PreferencesWindowController::shared().window()->hide();
    }

    // Start-up's own lines, without the page notification that follows it asynchronously.
    void launch() { delegate->applicationDidFinishLaunching(); }

    // Collects only the bodies of settings-damage notices, so other notifications posted at launch
    // do not disturb the comparison.
    QStringList settingsNotices() const {
        QStringList bodies;
        for (const UserNotificationRequest& request : notifier.added)
            if (request.content.title == QLatin1String("Settings Could Not Be Read")) bodies << request.content.body;
        return bodies;
    }

    ScopedStandardDefaults defaults;
    FakeUserNotifier notifier;
    QObject observerContext;
    // Constructed for each test but not launched; tests call launch() themselves, some after
    // swapping the standard store.
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>();
    // Non-owning; it points at the item the factory handed to the delegate.
    FakeStatusItem* statusItem = nullptr;
    bool delegateKnownAtCreation = false;
    QStringList timeline;
};

const QString kIdleToolTip = QStringLiteral("The Vellicor\nClick to show Menu\nOr use your speech-recognition hotkey");

TEST_F(AppDelegateStartup, RunsItsStepsInOrder) {
    // Style 3 is retired, so its reset must be stored before the icon is drawn.
    defaults.store.set(QStringLiteral("MenuBarIconStyle"), 3);  // retired: reset before the icon is drawn
    defaults.store.set(QStringLiteral("WatchFolderEnabled"), true);
    // Cleared so the two setup writes above do not appear in the expected timeline.
    timeline.clear();

    launch();

    EXPECT_EQ(AppDelegate::weakShared(), delegate.get());
    EXPECT_TRUE(delegateKnownAtCreation);
    EXPECT_EQ(timeline, (QStringList{
                            "stored LiveResultMode",
                            "stored ShowLiveTranscription",
                            "stored MenuBarIconStyle",
                            "authorization",
                            "status item",
                            "image Vellicor microphone",
                            "tooltip " + kIdleToolTip,
                            // The watch folder starts and keeps its setting on.
                            "stored WatchFolderEnabled",
                        }));
    // The fake records whether its delegate was set before authorization was requested.
    EXPECT_TRUE(notifier.delegateWasSetBeforeAuthorization);
    EXPECT_EQ(notifier.requestedOptions, UserNotificationAuthorization::alert | UserNotificationAuthorization::sound);
    EXPECT_EQ(delegate->currentState, AppDelegate::StatusItemState::idle);
    EXPECT_TRUE(HotkeyManager::shared().onTrigger && HotkeyManager::shared().onHoldStarted &&
                HotkeyManager::shared().onHoldEnded);
    EXPECT_TRUE(WatchFolderManager::shared().isWatching());
    EXPECT_EQ(WatchFolderManager::shared().lastEvent(), QStringLiteral("Watching Murmelo Watch"));
    // Stopped here so later tests do not inherit a running watcher.
    WatchFolderManager::shared().stopWatching(true);

    // The preferences window opens on its Test Window page only after start-up has returned.
    QWidget* window = PreferencesWindowController::shared().window();
    EXPECT_FALSE(window->isVisible());
    // Before the delayed open the window must be hidden, and once its notification has been posted
    // the window must be visible.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return timeline.contains("posted OpenTestWindowPreferences"); }));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppDelegateStartup, ObservesTheFiveNotifications) {
    launch();
    ASSERT_NE(statusItem, nullptr);

    // "MenuBarIconChanged" redraws the icon in the current state with the stored style.
    delegate->updateStatusItem(AppDelegate::StatusItemState::recording);
    // The style changes after the state is set, so the redraw must read the store at notification
    // time.
    defaults.store.set(QStringLiteral("MenuBarIconStyle"), 5);
    // Counted relative to the current value, because launch and updateStatusItem have already
    // drawn the image.
    const int updatesBefore = statusItem->imageUpdates;
    NotificationCenter::defaultCenter().post(QStringLiteral("MenuBarIconChanged"));
    EXPECT_EQ(statusItem->imageUpdates, updatesBefore + 1);
    EXPECT_EQ(statusItem->accessibilityDescription, QStringLiteral("Dev Idivudiv speaking profile icon"));
    EXPECT_EQ(statusItem->toolTip, AppDelegate::toolTip(AppDelegate::StatusItemState::recording));

    // "AppIconChanged" applies the stored choice.
    defaults.store.set(QStringLiteral("AppIconStyle"), 2);
    NotificationCenter::defaultCenter().post(QStringLiteral("AppIconChanged"));
    // Only checks that some window icon is applied; its content is not compared.
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());

    // After the quit the delegate observes nothing any more.
    delegate->applicationWillTerminate();
    // Taken after applicationWillTerminate, so any later increase could only come from an observer
    // still registered.
    const int updatesAfterQuit = statusItem->imageUpdates;
    NotificationCenter::defaultCenter().post(QStringLiteral("MenuBarIconChanged"));
    EXPECT_EQ(statusItem->imageUpdates, updatesAfterQuit);
}

// Only the recording state produces a "Recording Safely Ended" notice. A string object becomes its
// body, and a non-string object such as 42 falls back to a fixed message about the microphone
// changing.
TEST_F(AppDelegateStartup, RecorderInterruptionEndsOnlyARecording) {
    launch();
    const struct {
        AppDelegate::StatusItemState state;
        QVariant object;
        std::optional<QString> expectedBody;
    } cases[] = {
        {AppDelegate::StatusItemState::idle, QStringLiteral("Device changed"), std::nullopt},
        {AppDelegate::StatusItemState::transcribing, QStringLiteral("Device changed"), std::nullopt},
        {AppDelegate::StatusItemState::recording, QStringLiteral("The Mac went to sleep."),
         QStringLiteral("The Mac went to sleep.")},
        {AppDelegate::StatusItemState::recording, 42,
         QStringLiteral("The microphone changed while The Vellicor was recording.")},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so each case sees only its own notices.
        notifier.added.clear();
        // The state is set directly rather than by running a real recording.
        delegate->currentState = c.state;
        NotificationCenter::defaultCenter().post(QStringLiteral("AudioRecorderInterrupted"), c.object);
        QStringList shown;
        for (const UserNotificationRequest& request : notifier.added)
            if (request.content.title == QLatin1String("Recording Safely Ended")) shown << request.content.body;
        if (c.expectedBody) EXPECT_EQ(shown, QStringList{*c.expectedBody});
        else EXPECT_TRUE(notifier.added.isEmpty()) << "nothing is shown outside a recording";
    }
}

TEST_F(AppDelegateStartup, NotificationsAreShownEvenWhileInFront) {
    launch();
    delegate->postUserNotification(QStringLiteral("Same"), QStringLiteral("Body"));
    delegate->postUserNotification(QStringLiteral("Same"), QStringLiteral("Body"));
    ASSERT_EQ(notifier.added.size(), 2);
    EXPECT_NE(notifier.added[0].identifier, notifier.added[1].identifier);
    // Both requests must be presented with the same option value, 26, even though their
    // identifiers differ.
    EXPECT_EQ(notifier.presentations, (QList<int>{26, 26}));
}

// A settings file that cannot be read is moved aside and the user is told once, naming the
// kept copy; the next start finds nothing to report. The defaults apply meanwhile, so the
// on-device engine is chosen, not a cloud one.
TEST_F(AppDelegateStartup, ADamagedSettingsFileIsReportedOnceNamingTheKeptCopy) {
    // The truncated JSON cannot be parsed, so the store moves the file aside under a
    // "settings.json.unreadable-*" name.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(R"({"TranscriptionEngine": 3, "AutoPaste": fals)");
    damaged.close();
    {
        Defaults onDisk(path);
        Defaults::setStandardForTesting(&onDisk);
        launch();
        // Exactly one kept copy must exist, and the notice must name its full path.
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(settingsNotices(), QStringList{"The settings file was damaged, so the defaults apply. It was kept as " +
                                                 dir.filePath(kept.constFirst()) + "."});
        // The stored 3 was lost with the damaged file, so the registered on-device engine, 1,
        // answers.
        EXPECT_EQ(onDisk.integer(QStringLiteral("TranscriptionEngine")), 1);
        // The delegate is reset and the scoped store reinstalled before onDisk leaves scope, so
        // nothing keeps pointing at a destroyed store.
        delegate.reset();
        Defaults::setStandardForTesting(&defaults.store);
    }
    notifier.added.clear();
    // A second start on the same path; the file is readable by now, so no notice follows.
    delegate = std::make_unique<AppDelegate>();
    Defaults again(path);
    Defaults::setStandardForTesting(&again);
    launch();
    EXPECT_TRUE(settingsNotices().isEmpty());
    delegate.reset();
    Defaults::setStandardForTesting(&defaults.store);
}

// A command (`vellicor usage`) that met the damaged file first only said so on its standard
// error: the application's next start tells the user, once.
TEST_F(AppDelegateStartup, ADamagedSettingsFileFirstMetByACommandIsReportedAtTheNextStart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Content that is not JSON. The store opened and closed at once below stands in for the
    // command that met the damage first.
    ASSERT_TRUE(TestEnvironment::writeFile(path, "TranscriptionEngine = 3\n"));
    { Defaults command(path); }
    const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
    ASSERT_EQ(kept.size(), 1);
    // Two launches in turn: the first expects the one notice naming the kept copy, the second
    // expects none.
    for (const QStringList& expected : {QStringList{"The settings file was damaged, so the defaults apply. It was kept as " +
                                                    dir.filePath(kept.constFirst()) + "."},
                                        QStringList{}}) {
        notifier.added.clear();
        delegate = std::make_unique<AppDelegate>();
        Defaults onDisk(path);
        Defaults::setStandardForTesting(&onDisk);
        launch();
        EXPECT_EQ(settingsNotices(), expected);
        delegate.reset();
        Defaults::setStandardForTesting(&defaults.store);
    }
}

// Quitting waits for the history writer: the file holds the newest save, even when the
// event loop never runs again.
TEST_F(AppDelegateStartup, QuitCompletesAPendingHistoryWrite) {
    // Each item's text is large: "entry 3 " is 8 characters repeated 8,000 times, 64,000
    // characters in all, and two-digit entries reach 72,000.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QString key = QLatin1StringView(UsageTracker::kHistoryKey);
    QList<HistoryItem> items;
    {
        Defaults onDisk(path);
        Defaults::setStandardForTesting(&onDisk);
        // Every save passes the whole list, newest first through prepend, so the file should end
        // up holding the last save with all twelve items.
        for (int i = 0; i < 12; ++i) {
            HistoryItem item;
            item.id = QUuid::createUuid();
            item.date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i);
            item.engine = QStringLiteral("Gemini API");
            item.text = QStringLiteral("entry %1 ").arg(i).repeated(8'000);
            items.prepend(item);
            UsageTracker::saveHistory(items);
        }
        // Called while onDisk is still the standard store, and no event loop runs afterwards.
        delegate->applicationWillTerminate();
        Defaults::setStandardForTesting(&defaults.store);
    }
    // A fresh store reads the file back, and its bytes must equal the encoding of the final list.
    EXPECT_EQ(Defaults(path).data(key), HistoryItem::encodeArray(items));
}

// Sets up its own defaults and fakes instead of using the fixture, so the delegate can live in an
// inner scope.
TEST(AppDelegateWeakShared, IsEmptyOnceTheDelegateIsGone) {
    ScopedStandardDefaults defaults;
    FakeUserNotifier notifier;
    UserNotifier::setSharedForTesting(&notifier);
    StatusItem::setFactoryForTesting([] { return std::make_unique<FakeStatusItem>(); });
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(AppDelegate::weakShared(), &delegate);
    }
    // Once the delegate's destructor has run, the weak pointer reads null.
    EXPECT_EQ(AppDelegate::weakShared(), nullptr);
    // The hotkey callbacks hold the delegate weakly: calling them now does nothing.
    HotkeyManager::shared().onTrigger();
    StatusItem::setFactoryForTesting({});
    UserNotifier::setSharedForTesting(nullptr);
    // The start-up's delayed block, due 0.25 s after it, runs and finds the delegate gone.
    ASSERT_TRUE(TestEnvironment::waitPast(std::chrono::milliseconds(300)));
}

}  // namespace
