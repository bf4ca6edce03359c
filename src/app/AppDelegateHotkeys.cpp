// The three hotkey callbacks and the registration of the chosen hotkey.
#include "app/AppDelegate.h"
#include "app/SoundEffects.h"
#include "app/SpeechHotkeyRegistration.h"
#include "capture/AudioRecorder.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Defaults.h"

#include <QPointer>

// Two too-short dictations that end within kHotkeyRestAfterTooShort of each other start a rest
// that lasts that long from now. The second one also re-arms the one-time notice. A lone too-short
// dictation only records when it ended. Example with a 0.5 s interval: endings at t and t+0.3 put
// the rest until t+0.8.
void AppDelegate::noteTooShortDictation() {
    const auto now = hotkeyRestClock();
    if (lastTooShortEndedAt && now - *lastTooShortEndedAt < kHotkeyRestAfterTooShort) {
        hotkeyRestsUntil = now + kHotkeyRestAfterTooShort;
        hotkeyRestWasTold = false;
    }
    // This updates on every call, so the test above always compares the two latest too-short
    // endings.
    lastTooShortEndedAt = now;
}

// Returns false once the clock reaches hotkeyRestsUntil. Otherwise each call pushes the end out by
// another full interval from now and returns true.
bool AppDelegate::hotkeyIsResting() {
    const auto now = hotkeyRestClock();
    if (now >= hotkeyRestsUntil) return false;
    // Each further press keeps it resting: a flood of presses starts nothing until it is over.
    hotkeyRestsUntil = now + kHotkeyRestAfterTooShort;
    // The notice is posted at most once per rest, because only noteTooShortDictation clears the
    // flag. The failure sound plays only when the notice filter lets the notice through.
    if (!hotkeyRestWasTold) {
        hotkeyRestWasTold = true;
        if (postUserNotification(QStringLiteral("Hotkey Press Not Taken"),
                                 QStringLiteral("The hotkey was pressed faster than anyone speaks, so this press "
                                                "started no recording. Leave the key alone for half a second, then "
                                                "press it again.")))
            SoundEffects::play(SoundEffects::failure);
    }
    return true;
}

// A running recording is always stopped, even during a rest, so a rest can never keep the user
// inside a recording; only starts are refused. In hotkey test mode the recording starts with its
// second argument false, where the menu passes allowsPaste true.
void AppDelegate::hotkeyTriggered() {
    if (AudioRecorder::shared().isRecording()) {
        stopAndTranscribe();
        return;
    }
    if (hotkeyIsResting()) return;
    startRecording(false, !hotkeyTestModeEnabled);
}

// The held flag is set only for a hold that actually starts a recording.
void AppDelegate::hotkeyHoldStarted() {
    if (AudioRecorder::shared().isRecording() || hotkeyIsResting()) return;
    pushToTalkIsHeld = true;
    startRecording(true, !hotkeyTestModeEnabled);
}

void AppDelegate::hotkeyHoldEnded() {
    // This is cleared even after a refused hold, so no stale held state is left. The stop below
    // ends any running recording, whoever started it.
    pushToTalkIsHeld = false;
    if (AudioRecorder::shared().isRecording()) stopAndTranscribe();
}

void AppDelegate::hotkeyCommandRefused(const QString& why) {
    const QString title = QStringLiteral("Hotkey Command Refused");
    // A refusal passes two filters: refusedCommandNotices here, then postUserNotification's own.
    // The sound follows only a notice that is shown.
    if (!refusedCommandNotices.admit(title, why)) return;
    if (postUserNotification(title, why)) SoundEffects::play(SoundEffects::failure);
}

void AppDelegate::installHotkeyCallbacks() {
    // Every callback goes through this guarded pointer, so a press arriving after the delegate is
    // destroyed does nothing.
    QPointer<AppDelegate> weakSelf(this);
    HotkeyManager& hotkeys = HotkeyManager::shared();
    // UniqueConnection keeps repeated installs from connecting the refusal handler twice.
    connect(&hotkeys, &HotkeyManager::commandRefused, this, &AppDelegate::hotkeyCommandRefused, Qt::UniqueConnection);
    hotkeys.onTrigger = [weakSelf] {
        if (weakSelf) weakSelf->hotkeyTriggered();
    };
    hotkeys.onHoldStarted = [weakSelf] {
        if (weakSelf) weakSelf->hotkeyHoldStarted();
    };
    hotkeys.onHoldEnded = [weakSelf] {
        if (weakSelf) weakSelf->hotkeyHoldEnded();
    };
    // Whatever starts or ends a recording, the hotkey's gestures know whether one runs.
    AudioRecorder& recorder = AudioRecorder::shared();
    // With the manager as context, this connection ends if the manager is destroyed first.
    connect(&recorder, &AudioRecorder::isRecordingChanged, &hotkeys,
            [&hotkeys, &recorder] { hotkeys.setRecording(recorder.isRecording()); });
    // The signal fires only on changes, so the current state is pushed once here.
    hotkeys.setRecording(recorder.isRecording());
    hotkeys.onHoldReleaseLost = [weakSelf] {
        if (weakSelf)
            weakSelf->postUserNotification(
                QStringLiteral("Dictation Ended"),
                QStringLiteral("The release of the hotkey never came, so the dictation went on through the next "
                               "hold of the hotkey and ended when that one was let go. The desktop's key binding "
                               "does not report a release after another key was pressed during the hold."));
    };
}

void AppDelegate::registerHotkey() {
    // A copy that does not hold the ownership lock never touches the hotkeys.
    if (!ownsGlobalHotkeys) return;
    registerSpeechHotkey(HotkeyManager::shared(), Defaults::standard());
}
