// The hotkey test with the real gesture: XTest presses keys on the harness's X server, the
// real hotkey manager grabs and reports them, and the application delegate runs the
// dictation on a scripted capture engine and fake transcription engines.
#include "XTestKeyboard.h"

#include "capture/AudioRecorder.h"
#include "diagnostics/HotkeyTest.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "hotkeys/HotkeyManager.h"
#include "pipeline/PipelineRig.h"
#include "platform/Permissions.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using State = AppDelegate::StatusItemState;

// Copies of HotkeyTest's texts, matched exactly against the real run.
const QString kArmed = QStringLiteral(
    "Armed. Perform the selected gesture. If the system delivers it, recording starts and stays in Test Window.");
const QString kTimedOut = QStringLiteral(
    "No hotkey event arrived. Check the gesture above, the X server's XInput2 and XTest extensions for modifier-only "
    "keys, or a system/other-app conflict.");
const QString kRecordingStarted = QStringLiteral(
    "Hotkey worked: recording started. Speak, then stop using the same gesture. The result stays here.");
const QString kStopReceived =
    QStringLiteral("Hotkey worked: stop gesture received. Waiting for the selected provider's result.");

// Runs the real HotkeyManager against the harness's X server; without DISPLAY every test skips.
class HotkeyTestX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the X server of tools/with-services";
        // Both permission providers report authorized, so no permission check stops hotkey or
        // recording.
        Permissions::setStatusProvidersForTesting([] { return AuthorizationStatus::authorized; },
                                                  [] { return AuthorizationStatus::authorized; });
        AudioRecorder::setSharedForTesting(&recorder);
        manager = std::make_unique<HotkeyManager>(GlobalHotkeys::create(), KeyEventMonitor::create());
        HotkeyManager::setSharedForTesting(manager.get());
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 0);
        rig.setKey(APICredentialProvider::gemini, QStringLiteral("g-key"));
        // The delegate must own the hotkeys and have its callbacks installed before
        // registerHotkey, or gestures would not reach it.
        rig.delegate->ownsGlobalHotkeys = true;
        rig.delegate->installHotkeyCallbacks();
        rig.defaults.set(QStringLiteral("SelectedShortcutIndex"), 3);  // Ctrl + Alt + Space
        rig.delegate->registerHotkey();
        // Without the grab every test here would only time out, so failing early names the cause.
        ASSERT_TRUE(manager->registrationSucceeded()) << manager->registrationMessage().toStdString();
        AppDelegate::setWeakSharedForTesting(rig.delegate.get());
        // Built after the delegate becomes the weak shared instance that HotkeyTest switches into
        // test mode.
        test = std::make_unique<HotkeyTest>(*manager, recorder);
        // What the Test Window does with every finished dictation while the test is armed.
        NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TranscriptionCompleted"), &observer,
            [this](const Notification& n) { test->completionReceived(n.object.toString()); });
    }
    // The observer goes first, so no completion reaches a destroyed test. The test is reset while
    // the delegate is still shared, the grab is released, and pending work settles before the
    // shared manager and recorder are cleared.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObservers(&observer);
        test.reset();
        AppDelegate::setWeakSharedForTesting(nullptr);
        if (manager) manager->unregister();
        rig.delegate.reset();
        PipelineRig::settle();
        HotkeyManager::setSharedForTesting(nullptr);
        AudioRecorder::setSharedForTesting(nullptr);
        Permissions::setStatusProvidersForTesting({}, {});
    }

    // Modifiers go down in order, the key is tapped, and the modifiers come up in that same order.
    void press(const QList<const char*>& modifiers, const char* key) {
        for (const char* modifier : modifiers) keyboard.press(modifier);
        keyboard.tap(key);
        for (const char* modifier : modifiers) keyboard.release(modifier);
    }
    void pressHotkey() { press({"Control_L", "Alt_L"}, "space"); }
    bool waitForStatus(const QString& status) {
        return TestEnvironment::waitUntil([&] { return test->status() == status; });
    }
    void speak() {
        ASSERT_TRUE(engines.last());
        ASSERT_TRUE(engines.last()->deliver(makeBuffer(24000)));  // half a second: a word
        // Waits until frames reach the job's audio file, so the stop gesture never ends an empty
        // recording.
        const QUrl url = QUrl::fromLocalFile(rig.delegate->currentTranscriptionJob->audioURL);
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [&] { return recorder.captureIntegrityState().snapshot(url).framesWritten > 0; }));
    }
    // One whole hotkey dictation; returns whether its job was allowed to paste.
    bool dictate(const QString& answer) {
        pressHotkey();
        if (!TestEnvironment::waitUntil([&] { return recorder.isRecording(); })) return false;
        const bool allowsPaste = rig.delegate->currentTranscriptionJob->allowsPaste;
        speak();
        pressHotkey();
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return bool(rig.engines.pendingText); }));
        rig.engines.pendingText(TranscriptionEngines::TextOutcome::success(answer));
        // Cleared so the next dictation's wait sees only its own request.
        rig.engines.pendingText = nullptr;
        PipelineRig::settle();
        // Waiting for idle lets the next press start a new recording instead of stopping one.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return rig.delegate->currentState == State::idle; }));
        return allowsPaste;
    }

    // Order matters: the recorder takes the fake power events and devices when it is made.
    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    PipelineRig rig;
    AudioRecorder recorder;
    std::unique_ptr<HotkeyManager> manager;
    std::unique_ptr<HotkeyTest> test;
    XTestKeyboard keyboard;
    QObject observer;
};

// Arms, then follows one real dictation through recording, stop and transcript; the result must
// appear in the test and rig.completedLines, and the rig must have recorded no key downs.
TEST_F(HotkeyTestX11Test, TheRealGestureIsFollowedToTheResultWithoutPasting) {
    test->toggle();
    ASSERT_EQ(test->status(), kArmed);
    pressHotkey();
    ASSERT_TRUE(waitForStatus(kRecordingStarted)) << test->status().toStdString();
    EXPECT_FALSE(rig.delegate->currentTranscriptionJob->allowsPaste) << "a test dictation stays in the window";
    speak();
    pressHotkey();
    ASSERT_TRUE(waitForStatus(kStopReceived)) << test->status().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return bool(rig.engines.pendingText); }));
    rig.engines.pendingText(TranscriptionEngines::TextOutcome::success(QStringLiteral("Dictated.")));
    EXPECT_TRUE(waitForStatus(QStringLiteral("Hotkey worked and the selected provider returned a transcript.")))
        << test->status().toStdString();
    EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("Dictated.")});
    EXPECT_EQ(rig.keys.downs, 0) << "nothing was pasted";
}

// Each row arms anew and acts at 0 ms; at 300 ms the test must still be armed, and the 1.5 s check
// must then set the timed-out text with no event counted and no recording. The last toggle disarms
// it for the next row.
TEST_F(HotkeyTestX11Test, AWrongGestureOrNoneEndsInTheNoEventText) {
    test->setTimeoutForTesting(1.5);
    struct Row {
        const char* name;
        std::function<void()> gesture;
    } rows[] = {
        {"wrong combination", [&] { press({"Control_L", "Alt_L"}, "k"); }},
        {"modifiers alone", [&] { press({"Control_L", "Alt_L"}, "Shift_L"); }},
        {"nothing", [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test->toggle();
        // Still armed 0.3 s after the gesture; the check is due 1.5 s after the arming.
        ASSERT_TRUE(
            TestEnvironment::runTimeline({{0ms, row.gesture}, {300ms, [&] { EXPECT_EQ(test->status(), kArmed); }}}));
        EXPECT_TRUE(waitForStatus(kTimedOut)) << test->status().toStdString();
        EXPECT_EQ(manager->eventCount(), 0);
        EXPECT_FALSE(recorder.isRecording());
        test->toggle();
    }
}

// For each exit the armed dictation must not paste, and after leaving the next dictation must.
// "page destroyed" replaces the armed test with a fresh one, destroying the old.
TEST_F(HotkeyTestX11Test, AfterEveryWayOutTheHotkeyPastesAgain) {
    const std::pair<const char*, std::function<void()>> exits[] = {
        {"end button", [&] { test->toggle(); }},
        {"Log panel", [&] { test->panelChanged(1); }},
        {"page hidden", [&] { test->endQuietly(); }},
        {"page destroyed", [&] { test = std::make_unique<HotkeyTest>(*manager, recorder); }},
    };
    for (const auto& [name, leave] : exits) {
        SCOPED_TRACE(name);
        test->toggle();
        ASSERT_TRUE(test->isArmed());
        EXPECT_FALSE(dictate(QStringLiteral("Kept here."))) << "armed: no paste";
        leave();
        EXPECT_FALSE(rig.delegate->hotkeyTestModeEnabled);
        EXPECT_TRUE(dictate(QStringLiteral("Pasted."))) << "test mode is off again";
    }
}
}  // namespace
