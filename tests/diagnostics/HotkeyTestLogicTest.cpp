// The hotkey test's states and texts, and the registration flag it shows, on fake hotkey
// backends; the real gesture on the X server is in HotkeyTestX11Test.cpp.
#include "HotkeyManagerFixture.h"

#include "app/AppDelegate.h"
#include "capture/AudioRecorder.h"
#include "diagnostics/HotkeyTest.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "platform/NotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
using namespace std::chrono_literals;

// Status texts are compared exactly, so any wording change in HotkeyTest must be copied here.
const QString kArmed = QStringLiteral(
    "Armed. Perform the selected gesture. If the system delivers it, recording starts and stays in Test Window.");
// The status the no-event check sets once its timeout passes with no gesture since the arming.
const QString kTimedOut = QStringLiteral(
    "No hotkey event arrived. Check the gesture above, the X server's XInput2 and XTest extensions for modifier-only "
    "keys, or a system/other-app conflict.");

// Adds audio fakes, a recorder and a delegate to the hotkey fixture, and makes the delegate the
// weak shared instance, whose hotkeyTestModeEnabled flag HotkeyTest switches.
class HotkeyTestLogicTest : public HotkeyManagerFixture {
protected:
    void SetUp() override {
        HotkeyManagerFixture::SetUp();
        // Set after the base SetUp, so the fixture's manager exists before any test builds a
        // HotkeyTest.
        AppDelegate::setWeakSharedForTesting(&delegate);
    }
    void TearDown() override { AppDelegate::setWeakSharedForTesting(nullptr); }

    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    AudioRecorder recorder;
    AppDelegate delegate;
};

// Each row first reaches a successful registration, then arranges a failure and registers again;
// the flag must follow the second outcome. For example, in "combination refused" registerStatus 10
// makes the second registration fail, and the flag drops to false even though the first one
// succeeded.
TEST_F(HotkeyTestLogicTest, RegistrationFlagFollowsTheOutcomeNotItsWording) {
    using Behavior = HotkeyManager::ModifierShortcutBehavior;
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> registration;
        bool succeeded;
    } rows[] = {
        {"combination", [] {}, [&] { manager->registerCarbonHotKey(49, 0x1800); }, true},
        {"combination refused", [&] { hotkeys.registerStatus = 10; }, [&] { manager->registerCarbonHotKey(49, 0x1800); },
         false},
        // Its text names neither "rejected" nor "required", yet nothing was registered.
        {"listener failed", [&] { hotkeys.handlerStatus = 3; }, [&] { manager->registerCarbonHotKey(49, 0x1800); },
         false},
        {"no X11", [&] { hotkeys.available = false; }, [&] { manager->registerCarbonHotKey(49, 0x1800); }, false},
        {"modifier", [] {}, [&] { manager->registerModifierShortcut(ModifierFlag::option, Behavior::holdToTalk); },
         true},
        {"modifier without access", [&] { monitor.trusted = false; },
         [&] { manager->registerModifierShortcut(ModifierFlag::option, Behavior::holdToTalk); }, false},
        {"monitor cannot start", [&] { monitor.canStart = false; },
         [&] { manager->registerModifierShortcut(ModifierFlag::option, Behavior::doubleTap); }, false},
        {"Fn combination", [] {}, [&] { manager->registerFnCombination(40, ModifierFlag::function); }, true},
        {"Fn combination without access", [&] { monitor.trusted = false; },
         [&] { manager->registerFnCombination(40, ModifierFlag::function); }, false},
        {"unregistered", [] {}, [&] { manager->unregister(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh states undo the previous row's arrangement before the baseline registration.
        hotkeys = FakeGlobalHotkeysState{};
        monitor = FakeKeyEventMonitorState{};
        // A known success first, so a false result can only come from the row's own registration.
        manager->registerCarbonHotKey(49, 0x1800);
        ASSERT_TRUE(manager->registrationSucceeded());
        row.arrange();
        row.registration();
        EXPECT_EQ(manager->registrationSucceeded(), row.succeeded) << manager->registrationMessage().toStdString();
    }
}

// Toggling arms, then ends, and the delegate's flag follows each step.
TEST_F(HotkeyTestLogicTest, ArmingAndEndingSetTheDelegatesTestMode) {
    HotkeyTest test(*manager, recorder);
    EXPECT_EQ(test.status(), QStringLiteral("Choose a shortcut, then arm the test."));
    test.toggle();
    EXPECT_TRUE(test.isArmed());
    EXPECT_TRUE(delegate.hotkeyTestModeEnabled);
    EXPECT_EQ(test.status(), kArmed);
    test.toggle();
    EXPECT_FALSE(delegate.hotkeyTestModeEnabled);
    EXPECT_EQ(test.status(), QStringLiteral("Test ended. Hotkeys now use normal paste behavior."));
}

// Every way out must clear the delegate's flag. Across the five rows, only one posts
// ShortcutChanged.
TEST_F(HotkeyTestLogicTest, EveryWayOutClearsTheTestMode) {
    int shortcutChanges = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("ShortcutChanged"), &observer,
                                                    [&](const Notification&) { ++shortcutChanges; });
    struct Row {
        const char* name;
        std::function<void(std::unique_ptr<HotkeyTest>&)> leave;
        QString status;  // empty: the page is gone
    } rows[] = {
        {"end button", [](auto& t) { t->toggle(); }, QStringLiteral("Test ended. Hotkeys now use normal paste behavior.")},
        {"another shortcut", [](auto& t) { t->shortcutSelected(); },
         QStringLiteral("New shortcut selected. Arm the test and try it.")},
        {"Log panel", [](auto& t) { t->panelChanged(1); },
         QStringLiteral("Test Window ended. Hotkeys now use normal paste behavior.")},
        {"page hidden", [](auto& t) { t->endQuietly(); }, kArmed},
        {"page destroyed", [](auto& t) { t.reset(); }, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto test = std::make_unique<HotkeyTest>(*manager, recorder);
        test->toggle();
        ASSERT_TRUE(delegate.hotkeyTestModeEnabled);
        row.leave(test);
        EXPECT_FALSE(delegate.hotkeyTestModeEnabled);
        // The "page destroyed" row leaves a null pointer, so there is no status to check.
        if (test) {
            EXPECT_FALSE(test->isArmed());
            EXPECT_EQ(test->status(), row.status);
        }
    }
    EXPECT_EQ(shortcutChanges, 1);
    // The observer is removed before it and the counter it writes to leave scope.
    NotificationCenter::defaultCenter().removeObservers(&observer);

    // The panel change replaces the status even when the test was never armed; going back does nothing.
    HotkeyTest idle(*manager, recorder);
    // Returning to panel 0 leaves the idle status as it is; panel 1 replaces it even though
    // nothing was armed.
    idle.panelChanged(0);
    EXPECT_EQ(idle.status(), QStringLiteral("Choose a shortcut, then arm the test."));
    idle.panelChanged(1);
    EXPECT_EQ(idle.status(), QStringLiteral("Test Window ended. Hotkeys now use normal paste behavior."));
}

TEST_F(HotkeyTestLogicTest, QuittingTheApplicationEndsTheTest) {
    HotkeyTest test(*manager, recorder);
    test.toggle();
    ASSERT_TRUE(delegate.hotkeyTestModeEnabled);
    // The event loop ends as at every quit; the application announces it first.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    // exec returns once the queued quit has run; only then are the flag and the arming checked.
    QCoreApplication::exec();
    EXPECT_FALSE(delegate.hotkeyTestModeEnabled);
    EXPECT_FALSE(test.isArmed());
}

TEST_F(HotkeyTestLogicTest, EventsAndResultsWhileArmed) {
    HotkeyTest test(*manager, recorder);
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap);
    // The same double-tap script is played disarmed and then armed; only the armed run may change
    // the status.
    play("+opt -opt t0.1 +opt -opt t1");
    EXPECT_EQ(test.status(), QStringLiteral("Choose a shortcut, then arm the test.")) << "disarmed: untouched";

    test.toggle();
    play("+opt -opt t0.1 +opt -opt t1");
    EXPECT_TRUE(test.status().startsWith(QStringLiteral("Double-tap received at "))) << test.status().toStdString();
    EXPECT_TRUE(test.status().endsWith(QStringLiteral(". Checking recording…")));

    // A press-and-release gesture counts as a stop gesture even when nothing records.
    manager->recordGesture(QStringLiteral("Press-and-release combination received"));
    EXPECT_EQ(test.status(),
              QStringLiteral("Hotkey worked: stop gesture received. Waiting for the selected provider's result."));
    EXPECT_TRUE(HotkeyTest::isSuccessStatus(test.status()));

    // Provider errors and empty speech both give the failure text, yet still count as success for
    // the hotkey itself, since the gesture arrived.
    const std::pair<const char*, const char*> verdicts[] = {
        {"Meta Error: billing", "Hotkey worked, but transcription failed. Read the result and check the provider or microphone."},
        {"No speech detected in the recording.", "Hotkey worked, but transcription failed. Read the result and check the provider or microphone."},
        {"Hello there.", "Hotkey worked and the selected provider returned a transcript."},
    };
    for (const auto& [text, status] : verdicts) {
        test.completionReceived(QString::fromUtf8(text));
        EXPECT_EQ(test.status(), QString::fromUtf8(status));
        EXPECT_TRUE(HotkeyTest::isSuccessStatus(test.status()));
    }
}

// With a 0.2 s timeout the first arming must reach the no-event text on its own.
TEST_F(HotkeyTestLogicTest, TheNoEventCheckUsesTheBaselineOfItsOwnArming) {
    HotkeyTest test(*manager, recorder);
    test.setTimeoutForTesting(0.2);
    test.toggle();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return test.status() == kTimedOut; }));

    // Ended before the check: it finds the test disarmed and changes nothing.
    test.toggle();
    // The second arming's check is due 0.2 s later but finds the test ended by the third toggle,
    // so the ended status stays.
    test.toggle();
    test.toggle();
    ASSERT_TRUE(TestEnvironment::waitPast(400ms));  // the check was due 0.2 s after the arming
    EXPECT_EQ(test.status(), QStringLiteral("Test ended. Hotkeys now use normal paste behavior."));

    // An event since arming keeps the check quiet.
    test.toggle();
    // A gesture after the fourth arming keeps that arming's check quiet, so the gesture's own
    // status remains.
    manager->recordGesture(QStringLiteral("Modifier hold received"));
    ASSERT_TRUE(TestEnvironment::waitPast(400ms));
    EXPECT_TRUE(test.status().startsWith(QStringLiteral("Modifier hold received at ")));
}

// Preset 3 needs no access and presets 4 to 7 do; preset 8 needs it only with the function flag,
// so ctrl gives false and ctrl|fn gives true. Modifiers -1 give false even though every bit is
// set, and preset 0 with fn is false too.
TEST(HotkeyTestAccessibilityTest, WhichPresetsNeedIt) {
    const qint64 fn = qint64(ModifierFlag::function);
    const qint64 ctrl = qint64(ModifierFlag::control);
    const struct {
        int preset;
        qint64 modifiers;
        bool needs;
    } rows[] = {{3, 0, false}, {4, 0, true}, {5, 0, true}, {6, 0, true}, {7, 0, true},
                {8, ctrl, false}, {8, ctrl | fn, true}, {8, -1, false}, {0, fn, false}};
    for (const auto& row : rows)
        EXPECT_EQ(HotkeyTest::needsAccessibility(row.preset, row.modifiers), row.needs) << row.preset << " " << row.modifiers;
}
}  // namespace
