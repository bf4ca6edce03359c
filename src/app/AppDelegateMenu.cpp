// The status item's clicks and its menu, built anew on every click that opens it.
#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>

#include "app/AppDelegate.h"
#include "app/SoundEffects.h"
#include "capture/AudioRecorder.h"
#include "hotkeys/CustomSpeechHotkeyText.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {
QString hotkeyText() {
    // Keys a desktop bound are the ones that work, whatever the preset preferred.
    if (const std::optional<QString> bound = HotkeyManager::shared().assignedTrigger()) return *bound;
    const int index = int(Defaults::standard().integer(QStringLiteral("SelectedShortcutIndex")));
    // The custom id shows the user's stored key text rather than a preset title.
    if (index == SpeechHotkeyOption::customId) return CustomSpeechHotkeyText::storedDisplay();
    return SpeechHotkeyOption::option(index).title;
}

// The display name is tried first, then the core application name, then a fixed fallback used when
// both are empty.
QString applicationName() {
    if (!QGuiApplication::applicationDisplayName().isEmpty()) return QGuiApplication::applicationDisplayName();
    if (!QCoreApplication::applicationName().isEmpty()) return QCoreApplication::applicationName();
    return QStringLiteral("The Vellicor");
}
}  // namespace

void AppDelegate::statusItemClicked(const std::optional<StatusItemClick>& click) {
    // A missing click description counts as a primary click.
    const bool secondary = click && click->isSecondary();
    AudioRecorder& recorder = AudioRecorder::shared();
    // A secondary click during a recording discards it: the recorder and any live session are
    // cancelled, and the status item returns to idle. Here the failure sound plays
    // unconditionally, not only when the notice is admitted.
    if (recorder.isRecording() && secondary) {
        Log::line(QStringLiteral("AppDelegate: Right-click detected during recording. Cancelling..."));
        recorder.cancelRecording();
        TranscriptionEngines::shared().cancelLiveSession();
        updateStatusItem(StatusItemState::idle);
        SoundEffects::play(SoundEffects::failure);
        postUserNotification(QStringLiteral("Recording Cancelled"), QStringLiteral("Audio recording was discarded."));
        // This ends the current job as a failure, with deleteAudio false.
        if (currentTranscriptionJob) finishJob(currentTranscriptionJob->id, false, false);
        return;
    }
    // A primary click during a recording stops it and transcribes. When nothing is recording,
    // either kind of click opens the menu.
    if (recorder.isRecording()) {
        stopAndTranscribe();
        return;
    }
    showStatusMenu();
}

QMenu* AppDelegate::buildStatusMenu() {
    // The menu is rebuilt on each open, so its titles reflect the current recording and
    // transcription state. WA_DeleteOnClose makes it free itself once it closes.
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    if (currentState == StatusItemState::transcribing) {
        // While transcribing, a disabled placeholder takes the toggle's place, so no new recording
        // can be started from the menu.
        menu->addAction(QStringLiteral("Transcribing…"))->setEnabled(false);
    } else {
        const QString title = AudioRecorder::shared().isRecording() ? QStringLiteral("Stop & Transcribe")
                                                                    : QStringLiteral("Start Recording");
        QAction* toggle = menu->addAction(title, this, &AppDelegate::menuToggleRecording);
        toggle->setToolTip(QStringLiteral("Or use speech-recognition hotkey: ") + hotkeyText());
    }
    menu->addAction(QStringLiteral("Open Test Window"), this, &AppDelegate::openTestWindow);
    // The cancel entry also appears while startKeyRequest is set, before any job is transcribing.
    if (currentState == StatusItemState::transcribing || startKeyRequest)
        menu->addAction(QStringLiteral("Cancel Active Transcription"), this, &AppDelegate::cancelActiveTranscription);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Preferences…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                    &AppDelegate::openPreferences);
    menu->addAction(QStringLiteral("Check for Updates..."), this, &AppDelegate::checkForUpdates);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit ") + applicationName(), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                    &AppDelegate::quitApp);
    return menu;
}

void AppDelegate::showStatusMenu() {
    QMenu* menu = buildStatusMenu();
    // Without a status item nothing would show or close the menu, so it is deleted at once.
    if (statusItem) statusItem->popUpMenu(menu);
    else delete menu;
}

void AppDelegate::menuToggleRecording() {
    if (AudioRecorder::shared().isRecording()) stopAndTranscribe();
    else startRecording(/*isPushToTalk=*/false, /*allowsPaste=*/true);
}

void AppDelegate::openTestWindow() { PreferencesWindowController::shared().showTestWindowPage(); }

// This opens the same page as openTestWindow.
void AppDelegate::openMainWindow() { openTestWindow(); }

void AppDelegate::openPreferences() { showPreferencesWindow(); }

void AppDelegate::openAbout() { PreferencesWindowController::shared().showAboutPage(); }

void AppDelegate::quitApp() { requestTermination(); }
