// The delegate's three hotkey callbacks, reached through the hotkey manager's gestures:
// a toggle or a hold starts a dictation on the recorder (over a scripted capture engine),
// the next toggle or the release ends it and hands the file to the engine.
#include "HotkeyManagerFixture.h"

#include "capture/AudioRecorder.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "history/UsageTracker.h"
#include "pipeline/PipelineRig.h"
#include "platform/Permissions.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <atomic>

namespace {
using namespace std::chrono_literals;
using State = AppDelegate::StatusItemState;

class AppDelegateHotkeyCallbacksTest : public HotkeyManagerFixture {
protected:
    void SetUp() override {
        HotkeyManagerFixture::SetUp();
        Permissions::setStatusProvidersForTesting([this] { return microphone(); },
                                                  [] { return AuthorizationStatus::denied; });
        AudioRecorder::setSharedForTesting(&recorder);
        HotkeyManager::setSharedForTesting(manager.get());
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 0);
        rig.setKey(APICredentialProvider::gemini, QStringLiteral("g-key"));
        rig.delegate->ownsGlobalHotkeys = true;
        rig.delegate->installHotkeyCallbacks();
    }
    void TearDown() override {
        rig.delegate.reset();  // before the seams go: nothing may reach the real recorder
        PipelineRig::settle();
        HotkeyManager::setSharedForTesting(nullptr);
        AudioRecorder::setSharedForTesting(nullptr);
        Permissions::setStatusProvidersForTesting({}, {});
    }

    AuthorizationStatus microphone() {
        if (undecidedAnswers > 0) {
            --undecidedAnswers;
            return AuthorizationStatus::notDetermined;
        }
        return AuthorizationStatus::authorized;
    }

    void usePreset(int preset) {
        rig.defaults.set(QStringLiteral("SelectedShortcutIndex"), preset);
        rig.delegate->registerHotkey();
    }
    // The registered combination is pressed; its event reaches the manager on the main queue.
    void pressCombination() {
        ASSERT_TRUE(hotkeys.handler);
        hotkeys.handler();
        PipelineRig::settle();
    }
    // The capture engine hears half a second of audio (a word) and the recorder writes it.
    void speak() {
        ASSERT_TRUE(engines.last());
        ASSERT_TRUE(engines.last()->deliver(makeBuffer(24000)));
        const QUrl url = QUrl::fromLocalFile(rig.delegate->currentTranscriptionJob->audioURL);
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [&] { return recorder.captureIntegrityState().snapshot(url).framesWritten > 0; }));
    }
    bool isRecording() const {
        return recorder.isRecording() && rig.delegate->currentState == State::recording &&
               rig.delegate->currentTranscriptionJob.has_value();
    }
    // The dictation ended and its recording went to the chosen engine.
    bool wasHandedToTheEngine() const {
        return !recorder.isRecording() && rig.delegate->currentState == State::transcribing &&
               rig.engines.operations() == QStringList{QStringLiteral("gemini")};
    }
    // The engine answers; the delegate delivers the text and goes back to idle.
    void finishTranscription() {
        ASSERT_TRUE(rig.engines.pendingText);
        rig.engines.pendingText(TranscriptionEngines::TextOutcome::success(QStringLiteral("Dictated.")));
        PipelineRig::settle();
        rig.engines.calls.clear();
        EXPECT_EQ(rig.delegate->currentState, State::idle);
    }

    // Order matters: the recorder takes the fake power events and devices when it is made.
    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    PipelineRig rig;
    AudioRecorder recorder;
    std::atomic<int> undecidedAnswers = 0;
};

TEST_F(AppDelegateHotkeyCallbacksTest, ToggleGesturesStartAndStopADictation) {
    struct Row {
        const char* name;
        int preset;
        bool testMode;
    };
    const Row rows[] = {
        {"combination", 3, false},
        {"double tap", 7, false},
        {"combination in hotkey test mode", 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.delegate->hotkeyTestModeEnabled = row.testMode;
        usePreset(row.preset);
        auto toggle = [&] {
            if (row.preset == 7) play("+opt -opt t0.2 +opt -opt t1");
            else pressCombination();
        };

        toggle();
        ASSERT_TRUE(isRecording());
        EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);
        // While the hotkey test is armed a hotkey dictation never pastes.
        EXPECT_EQ(rig.delegate->currentTranscriptionJob->allowsPaste, !row.testMode);

        speak();
        toggle();
        EXPECT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
        finishTranscription();
    }
}

TEST_F(AppDelegateHotkeyCallbacksTest, HoldRecordsUntilTheRelease) {
    usePreset(5);
    play("+opt t0.1");
    EXPECT_FALSE(recorder.isRecording()) << "not held long enough yet";
    play("t0.1");
    ASSERT_TRUE(isRecording());
    EXPECT_TRUE(rig.delegate->pushToTalkIsHeld);
    EXPECT_TRUE(rig.delegate->currentTranscriptionJob->allowsPaste);

    speak();
    play("-opt");
    EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);
    EXPECT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
}

TEST_F(AppDelegateHotkeyCallbacksTest, AHoldDuringAMenuRecordingOnlyEndsIt) {
    rig.delegate->startRecording(false, true);  // "Start Recording" in the status menu
    ASSERT_TRUE(isRecording());
    const QUuid menuJob = rig.delegate->currentTranscriptionJob->id;
    const size_t enginesMade = engines.engines.size();

    usePreset(6);
    play("+ctrl t0.5");
    EXPECT_TRUE(isRecording());
    EXPECT_EQ(rig.delegate->currentTranscriptionJob->id, menuJob) << "no second dictation starts";
    EXPECT_EQ(engines.engines.size(), enginesMade);
    EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);

    speak();
    play("-ctrl");
    EXPECT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
    EXPECT_EQ(rig.delegate->currentTranscriptionJob->id, menuJob);
}

TEST_F(AppDelegateHotkeyCallbacksTest, AReleaseBeforeTheMicrophoneAnswerEndsTheDictationAtOnce) {
    // The microphone is still undecided: the start waits for the answer, and the key is
    // let go before it comes.
    undecidedAnswers = 1;
    usePreset(5);
    play("+opt t0.2");
    EXPECT_TRUE(rig.delegate->pushToTalkIsHeld);
    play("-opt");
    EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.delegate->isPreparingRecording; }));
    PipelineRig::settle();
    EXPECT_EQ(rig.startedCount, 1) << "the recording started and was ended at once";
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_NE(rig.delegate->currentState, State::recording);
}

TEST_F(AppDelegateHotkeyCallbacksTest, ATriggerDuringATranscriptionIsRefusedAsBusy) {
    usePreset(3);
    pressCombination();
    ASSERT_TRUE(isRecording());
    speak();
    pressCombination();
    ASSERT_TRUE(wasHandedToTheEngine());
    const size_t enginesMade = engines.engines.size();

    pressCombination();
    EXPECT_EQ(rig.noticeLines(),
              QStringList{QStringLiteral("The Vellicor Is Busy / Please wait for the current file to finish.")});
    EXPECT_EQ(engines.engines.size(), enginesMade);
    EXPECT_EQ(rig.delegate->currentState, State::transcribing);
    EXPECT_FALSE(recorder.isRecording());
}

// A flood of presses (a desktop or a script gone wrong: thousands in a second) starts a
// dictation that ends before the microphone delivered a word; the presses that follow start
// nothing while they go on. One notice says so, none blames the microphone, no recording or
// history entry piles up, and once the key has rested the next dictation goes through; a
// flood while it is transcribed says no more than twice that the application is busy.
TEST_F(AppDelegateHotkeyCallbacksTest, AFloodOfPressesShowsOneNoticeAndKeepsNothing) {
    const QString tooShort = QStringLiteral("Recording Too Short / The recording was stopped before any speech could "
                                            "be captured, so there was nothing to transcribe.");
    const QString busy = QStringLiteral("The Vellicor Is Busy / Please wait for the current file to finish.");
    usePreset(3);
    auto flood = [&](int presses) {
        for (int i = 0; i < presses; ++i) {
            ASSERT_TRUE(hotkeys.handler);
            hotkeys.handler();
            if (i % 50 == 49) PipelineRig::settle();
        }
        PipelineRig::settle();
    };
    constexpr int kPresses = 5000;
    flood(kPresses);
    EXPECT_EQ(manager->eventCount(), kPresses) << "every press arrived";
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(rig.delegate->currentState, State::idle);
    EXPECT_LE(engines.engines.size(), size_t(3)) << "a recording was set up for many presses";
    EXPECT_EQ(rig.noticeLines(), QStringList{tooShort});
    EXPECT_LE(rig.sounds.played().count(QStringLiteral("Sosumi")), 1);
    EXPECT_TRUE(QDir(AudioRecorder::recoverableRecordingsDirectory()).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty());
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return std::chrono::steady_clock::now() >= rig.delegate->hotkeyRestsUntil; }));
    pressCombination();
    ASSERT_TRUE(isRecording());
    speak();
    pressCombination();
    ASSERT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
    const size_t enginesMade = engines.engines.size();
    flood(1000);
    EXPECT_EQ(rig.noticeLines(), (QStringList{tooShort, busy, busy}));
    EXPECT_EQ(engines.engines.size(), enginesMade);
    finishTranscription();
    EXPECT_EQ(rig.noticeLines().size(), 4);
    EXPECT_TRUE(rig.noticeLines().last().startsWith(QStringLiteral("Speech Transcribed / ")))
        << rig.noticeLines().join(u'\n').toStdString();
    EXPECT_EQ(UsageTracker::loadHistory().size(), 1);
}

// A hold from commands whose release never came (a key binding of the desktop runs the release
// only when the key was held alone): the next press ends the dictation, hands what was said to
// the engine, and says why it ran on.
TEST_F(AppDelegateHotkeyCallbacksTest, APressAfterAHoldWhoseReleaseWasLostEndsItAndSaysSo) {
    usePreset(5);
    auto pressCommand = [&] { return manager->receiveCommand(HotkeyManager::Command::press, qint64(clock.uptime() * 1e9)); };
    ASSERT_EQ(pressCommand(), HotkeyManager::CommandResult::accepted);
    play("t0.2");
    ASSERT_TRUE(isRecording());
    speak();
    play("t1");
    ASSERT_EQ(pressCommand(), HotkeyManager::CommandResult::accepted);
    EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);
    EXPECT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
    EXPECT_EQ(rig.noticeLines(),
              QStringList{QStringLiteral("Dictation Ended / The hotkey was let go after another key, which the desktop's "
                                         "key binding does not report, so the dictation went on until this press. Hold "
                                         "the hotkey alone to talk.")});
}

TEST_F(AppDelegateHotkeyCallbacksTest, CallbacksOfAGoneDelegateDoNothing) {
    usePreset(3);
    rig.delegate.reset();
    pressCombination();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(engines.engines.empty());
}
}  // namespace
