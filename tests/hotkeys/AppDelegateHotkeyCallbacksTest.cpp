// The delegate's three hotkey callbacks, reached through the hotkey manager's gestures:
// a toggle or a hold starts a dictation on the recorder (over a scripted capture engine),
// the next toggle or the release ends it and hands the file to the engine.
#include "HotkeyManagerFixture.h"

#include "automation/AutomationService.h"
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
        rig.delegate->hotkeyRestClock = [this] { return restNow; };
        rig.delegate->noticeFilter = RepeatedNoticeFilter([this] { return restNow; });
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
    // The capture engine hears `frames` at 48 kHz and the recorder writes them.
    void hear(int frames) {
        ASSERT_TRUE(engines.last());
        ASSERT_TRUE(engines.last()->deliver(makeBuffer(frames)));
        const QUrl url = QUrl::fromLocalFile(rig.delegate->currentTranscriptionJob->audioURL);
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [&] { return recorder.captureIntegrityState().snapshot(url).framesWritten > 0; }));
    }
    void speak() { hear(24000); }  // half a second: a word
    // A command of the desktop's key binding, stamped now.
    HotkeyManager::CommandResult command(HotkeyManager::Command which) {
        return manager->receiveCommand(which, qint64(clock.uptime() * 1e9));
    }
    void mumble() { hear(2400); }  // a few milliseconds: no word
    bool isRecording() const {
        return recorder.isRecording() && rig.delegate->currentState == State::recording &&
               rig.delegate->currentTranscriptionJob.has_value();
    }
    // The recorder opens the microphone off the main thread: a start is over once it answered.
    bool startedRecording() const {
        return TestEnvironment::waitUntil([this] { return !rig.delegate->isPreparingRecording; }) && isRecording();
    }
    // The dictation ended and its recording went to the chosen engine, once its key was read
    // off the main thread.
    bool wasHandedToTheEngine() const {
        return TestEnvironment::waitUntil([this] { return !rig.delegate->jobWaitingForKeys; }) && !recorder.isRecording() && rig.delegate->currentState == State::transcribing &&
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

    // The recordings kept for recovery or diagnosis.
    static qsizetype keptRecordings() {
        return QDir(AudioRecorder::recoverableRecordingsDirectory()).entryList({QStringLiteral("*.wav")}, QDir::Files).size();
    }

    static inline const QString tooShort = QStringLiteral(
        "Recording Too Short / The recording was stopped before any speech could be captured, so there was nothing to "
        "transcribe.");
    static inline const QString notTaken = QStringLiteral(
        "Hotkey Press Not Taken / The hotkey was pressed faster than anyone speaks, so this press started no "
        "recording. Leave the key alone for half a second, then press it again.");

    // The clock of the hotkey's rest after too-short dictations and of the notices' bursts,
    // moved by the tests.
    std::chrono::steady_clock::time_point restNow = std::chrono::steady_clock::now();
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
        ASSERT_TRUE(startedRecording());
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
    EXPECT_FALSE(recorder.isRecording() || rig.delegate->isPreparingRecording) << "not held long enough yet";
    play("t0.1");
    ASSERT_TRUE(startedRecording());
    EXPECT_TRUE(rig.delegate->pushToTalkIsHeld);
    EXPECT_TRUE(rig.delegate->currentTranscriptionJob->allowsPaste);

    speak();
    play("-opt");
    EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);
    EXPECT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
}

TEST_F(AppDelegateHotkeyCallbacksTest, AHoldDuringAMenuRecordingOnlyEndsIt) {
    rig.delegate->startRecording(false, true);  // "Start Recording" in the status menu
    ASSERT_TRUE(startedRecording());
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
    ASSERT_TRUE(startedRecording());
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

// A user who retries at once after "Recording Too Short" is heard: the press (or hold) right
// after it starts a dictation. Only a second too-short dictation within half a second makes
// the hotkey rest, and the first press it refuses is told with a notice and the failure sound.
// Every too-short recording is kept.
TEST_F(AppDelegateHotkeyCallbacksTest, APressRightAfterATooShortDictationStartsOne) {
    struct Row {
        const char* name;
        int preset;
        const char* start;  // script of the gesture that starts a dictation ("" : one press)
        const char* stop;
    };
    const Row rows[] = {
        {"combination", 3, "", ""},
        {"hold", 5, "+opt t0.2", "-opt"},
    };
    int tooShortCount = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        usePreset(row.preset);
        restNow += 10s;
        auto gesture = [&](const char* script) {
            if (*script) play(QString::fromLatin1(script));
            else pressCombination();
        };
        auto tooShortDictation = [&] {
            gesture(row.start);
            ASSERT_TRUE(startedRecording());
            mumble();
            gesture(row.stop);  // before the microphone delivered a word
            ++tooShortCount;
            ASSERT_FALSE(recorder.isRecording());
            EXPECT_EQ(rig.noticeLines().value(rig.noticeLines().size() - 1), tooShort);
            EXPECT_EQ(keptRecordings(), tooShortCount) << "the too-short recording is kept";
        };

        tooShortDictation();
        restNow += 200ms;  // the user retries at once
        gesture(row.start);
        ASSERT_TRUE(startedRecording()) << "a retry right after a too-short dictation was swallowed";
        speak();
        gesture(row.stop);
        ASSERT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
        finishTranscription();

        // Two too-short dictations in a row: presses faster than anyone speaks.
        restNow += 10s;
        tooShortDictation();
        restNow += 100ms;
        tooShortDictation();
        const qsizetype noticesBefore = rig.noticeLines().size();
        const qsizetype soundsBefore = rig.sounds.played().count(QStringLiteral("Sosumi"));
        restNow += 200ms;
        gesture(row.start);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(rig.noticeLines().mid(noticesBefore), QStringList{notTaken})
            << "the refused press is told; shown: " << rig.noticeLines().join(u'|').toStdString();
        EXPECT_EQ(rig.sounds.played().count(QStringLiteral("Sosumi")), soundsBefore + 1);
        if (row.preset == 5) gesture(row.stop);
        restNow += 400ms;  // within the rest, which the press above prolonged
        gesture(row.start);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(rig.noticeLines().size(), noticesBefore + 1) << "a rest is told once";
        if (row.preset == 5) gesture(row.stop);

        restNow += 600ms;  // the key was left alone
        gesture(row.start);
        ASSERT_TRUE(startedRecording());
        speak();
        gesture(row.stop);
        ASSERT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
        finishTranscription();
    }
}

// A flood of presses (a desktop or a script gone wrong: thousands in a second) starts two
// dictations that end before the microphone delivered a word; the presses that follow start
// nothing while they go on. Three notices say so, none blames the microphone, no more than
// those two recordings are kept and no history entry piles up, and once the key has rested the
// next dictation goes through; a flood while it is transcribed says no more than twice that the
// application is busy.
TEST_F(AppDelegateHotkeyCallbacksTest, AFloodOfPressesShowsAFewNoticesAndKeepsTwoRecordings) {
    const QString busy = QStringLiteral("The Vellicor Is Busy / Please wait for the current file to finish.");
    usePreset(3);
    // Each press reaches the delegate before the next; the microphone delivers a few
    // milliseconds into every recording that starts, so each one leaves a file.
    auto flood = [&](int presses) {
        std::shared_ptr<FakeAudioEngine> heard;
        for (int i = 0; i < presses; ++i) {
            ASSERT_TRUE(hotkeys.handler);
            hotkeys.handler();
            PipelineRig::settle();
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.delegate->isPreparingRecording; }));
            if (isRecording() && engines.last() != heard) {
                heard = engines.last();
                mumble();
            }
        }
    };
    constexpr int kPresses = 5000;
    flood(kPresses);
    EXPECT_EQ(manager->eventCount(), kPresses) << "every press arrived";
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(rig.delegate->currentState, State::idle);
    EXPECT_LE(engines.engines.size(), size_t(3)) << "a recording was set up for many presses";
    EXPECT_EQ(rig.noticeLines(), (QStringList{tooShort, tooShort, notTaken}))
        << "shown: " << rig.noticeLines().join(u'|').toStdString();
    EXPECT_LE(rig.sounds.played().count(QStringLiteral("Sosumi")), 3);
    EXPECT_EQ(keptRecordings(), 2);
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());

    restNow += 600ms;
    pressCombination();
    ASSERT_TRUE(startedRecording());
    speak();
    pressCombination();
    ASSERT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
    const size_t enginesMade = engines.engines.size();
    flood(1000);
    EXPECT_EQ(rig.noticeLines(), (QStringList{tooShort, tooShort, notTaken, busy, busy}));
    EXPECT_EQ(engines.engines.size(), enginesMade);
    finishTranscription();
    EXPECT_EQ(rig.noticeLines().size(), 6);
    EXPECT_TRUE(rig.noticeLines().last().startsWith(QStringLiteral("Speech Transcribed / ")))
        << rig.noticeLines().join(u'\n').toStdString();
    EXPECT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(keptRecordings(), 2) << "the transcribed recording is not kept";
}

// A hold from commands whose release never came (a key binding of the desktop runs the release
// only when the key was held alone): the next press goes on with that dictation, so that what
// is said while it is held is kept; its release hands it all to the engine and says why the
// dictation ran on.
TEST_F(AppDelegateHotkeyCallbacksTest, APressAfterAHoldWhoseReleaseWasLostKeepsItsOwnWordsAndSaysSo) {
    usePreset(4);
    ASSERT_EQ(command(HotkeyManager::Command::press), HotkeyManager::CommandResult::accepted);
    play("t0.2");
    ASSERT_TRUE(startedRecording());
    const QUuid job = rig.delegate->currentTranscriptionJob->id;
    const QUrl url = QUrl::fromLocalFile(rig.delegate->currentTranscriptionJob->audioURL);
    auto written = [&] { return recorder.captureIntegrityState().snapshot(url).framesWritten; };
    speak();
    play("t1");
    ASSERT_EQ(command(HotkeyManager::Command::press), HotkeyManager::CommandResult::accepted);
    play("t0.5");
    ASSERT_TRUE(startedRecording()) << "the press ended the dictation: what is said while it is held is lost";
    EXPECT_EQ(rig.delegate->currentTranscriptionJob->id, job);
    EXPECT_TRUE(rig.noticeLines().isEmpty());
    const auto before = written();
    ASSERT_TRUE(engines.last()->deliver(makeBuffer(24000)));  // the words of this press
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return written() > before; }));
    ASSERT_EQ(command(HotkeyManager::Command::release), HotkeyManager::CommandResult::accepted);
    EXPECT_FALSE(rig.delegate->pushToTalkIsHeld);
    EXPECT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
    EXPECT_EQ(written(), 2 * before) << "the words of both presses are in the recording";
    EXPECT_EQ(rig.noticeLines().join(u'\n').toStdString(),
              "Dictation Ended / The release of the hotkey never came, so the dictation went on through the next hold "
              "of the hotkey and ended when that one was let go. The desktop's key binding does not report a release "
              "after another key was pressed during the hold.");
}

// The same hold, ended another way before the next press: by a toggle command, a click on the
// tray icon, or the loss of the sound server (the capture's input gone). The next hold records
// and hands its words to the engine, and nothing says a release was lost.
TEST_F(AppDelegateHotkeyCallbacksTest, AHoldAfterALostHoldThatEndedAnotherWayDictates) {
    QObject observer;  // forwards the recorder's interruption as the running application does
    NotificationCenter::defaultCenter().addObserver(
        AudioRecorderNotifications::interrupted, &observer,
        [this](const Notification& notification) { rig.delegate->handleAudioRecorderInterruption(notification); });
    const struct {
        const char* name;
        std::function<void()> end;
    } rows[] = {
        {"toggle command", [&] { ASSERT_EQ(command(HotkeyManager::Command::toggle), HotkeyManager::CommandResult::accepted); }},
        {"tray icon", [&] { rig.delegate->statusItemClicked(StatusItemClick{StatusItemClick::Button::left, false}); }},
        {"sound server lost", [&] {
             ASSERT_TRUE(engines.last()->fireConfigurationChange(AudioEngine::ConfigurationChange::inputLost));
             PipelineRig::settle();
         }},
    };
    usePreset(4);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(command(HotkeyManager::Command::press), HotkeyManager::CommandResult::accepted);
        play("t0.2");
        ASSERT_TRUE(startedRecording());
        speak();
        // Another key during the hold: its release never comes.
        row.end();
        ASSERT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
        finishTranscription();
        play("t1");

        ASSERT_EQ(command(HotkeyManager::Command::press), HotkeyManager::CommandResult::accepted);
        play("t0.2");
        ASSERT_TRUE(startedRecording()) << "the hold was swallowed";
        speak();
        ASSERT_EQ(command(HotkeyManager::Command::release), HotkeyManager::CommandResult::accepted);
        ASSERT_TRUE(wasHandedToTheEngine()) << rig.engines.operations().join(',').toStdString();
        finishTranscription();
        play("t1");
        EXPECT_FALSE(rig.noticeLines().join(u'|').contains(QStringLiteral("Dictation Ended")))
            << rig.noticeLines().join(u'|').toStdString();
    }
    NotificationCenter::defaultCenter().removeObservers(&observer);
}

TEST_F(AppDelegateHotkeyCallbacksTest, CallbacksOfAGoneDelegateDoNothing) {
    usePreset(3);
    rig.delegate.reset();
    pressCombination();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(engines.engines.empty());
}

// A key binding of the desktop shows nothing of its command's answer: a command the chosen
// hotkey refuses (a modifier held alone, which this desktop cannot bind) is also told in a
// notice with the failure sound, once for a burst of such commands, and again in the next.
TEST_F(AppDelegateHotkeyCallbacksTest, ACommandTheChosenHotkeyRefusesIsToldOncePerBurst) {
    const QString reason = QStringLiteral("A modifier held alone cannot start dictation here.");
    GlobalHotkeys::DesktopBinding answer;
    int asked = 0;
    HotkeyManager desktop(std::make_unique<ScriptedDesktopHotkeys>(
                              answer, asked,
                              [&](const GlobalHotkeys::DesktopRequest& request) -> std::optional<QString> {
                                  if (request.gesture == GlobalHotkeys::DesktopRequest::Gesture::hold) return reason;
                                  return std::nullopt;
                              }),
                          std::make_unique<FakeKeyEventMonitor>(monitor), &clock);
    HotkeyManager::setSharedForTesting(&desktop);
    rig.delegate->installHotkeyCallbacks();
    rig.delegate->refusedCommandNotices = RepeatedNoticeFilter([this] { return restNow; }, 1);
    desktop.registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
    ASSERT_EQ(desktop.desktopBinding().state, GlobalHotkeys::DesktopBinding::State::unavailable);

    QStringList replies;
    auto command = [&](const char* word) {
        AutomationRequest request;
        request.action = AutomationRequest::Action::hotkey;
        request.hotkeyCommand = QString::fromLatin1(word);
        request.sentAt = qint64(clock.uptime() * 1e9);
        AutomationService::handle(request, [&](const AutomationReply& reply) {
            replies << (reply.succeeded ? QStringLiteral("ok") : reply.text);
        }, {});
    };
    const QString told = QStringLiteral("Hotkey Command Refused / ") + reason;
    for (const char* word : {"press", "release", "press", "release"}) command(word);
    EXPECT_EQ(replies, QStringList(4, reason)) << "the command line hears the reason too";
    EXPECT_EQ(rig.noticeLines(), QStringList{told}) << "shown: " << rig.noticeLines().join(u'|').toStdString();
    EXPECT_EQ(rig.sounds.played().count(QStringLiteral("Sosumi")), 1);
    EXPECT_FALSE(recorder.isRecording());

    restNow += RepeatedNoticeFilter::kQuietTime + 1s;  // a new burst
    command("press");
    EXPECT_EQ(rig.noticeLines(), (QStringList{told, told}));
    EXPECT_EQ(rig.sounds.played().count(QStringLiteral("Sosumi")), 2);
    HotkeyManager::setSharedForTesting(manager.get());
}

}  // namespace
