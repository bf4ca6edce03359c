// Starting a dictation: the busy test, the engine's prerequisite, the microphone
// permission, the live session for engine 5, the recorder and the job.
#include "app/AppDelegate.h"

#include "app/SoundEffects.h"
#include "capture/AudioRecorder.h"
#include "capture/AudioRecorderError.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/PlatformTexts.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {
struct MissingPrerequisite {
    QString title;
    QString body;
};

// What keeps the engine from running, if anything.
std::optional<MissingPrerequisite> missingPrerequisite(int engine) {
    CredentialStore& credentials = CredentialStore::shared();
    const QString keyRequired = QStringLiteral("API Key Required");
    switch (engine) {
    case 0:
        if (credentials.apiKey(APICredentialProvider::gemini).trimmed().isEmpty())
            return MissingPrerequisite{keyRequired, QStringLiteral("Please enter your Gemini API Key in Settings.")};
        return std::nullopt;
    case 2:
        if (credentials.apiKey(APICredentialProvider::meta).isEmpty())
            return MissingPrerequisite{keyRequired, QStringLiteral("Please enter your Meta API Key in Settings.")};
        return std::nullopt;
    case 3:
    case 5:
        if (credentials.apiKey(APICredentialProvider::openAI).isEmpty())
            return MissingPrerequisite{keyRequired, QStringLiteral("Please enter your OpenAI API Key in Settings.")};
        return std::nullopt;
    case 4:
        if (!Defaults::standard().boolValue(QStringLiteral("WhisperModelInstalled.") + LocalWhisperModelOption::selected()))
            return MissingPrerequisite{QStringLiteral("Whisper Model Required"),
                                       QStringLiteral("Choose and download a Local Whisper model in Settings first.")};
        return std::nullopt;
    default: return std::nullopt;  // Apple Speech, and unknown ids that Gemini transcribes
    }
}
}  // namespace

void AppDelegate::startRecording(bool isPushToTalk, bool allowsPaste) {
    if (currentState == StatusItemState::transcribing || isPreparingRecording) {
        postUserNotification(QStringLiteral("The Vellicor Is Busy"), QStringLiteral("Please wait for the current file to finish."));
        return;
    }
    // Taken at the request: later changes (during the permission prompt) do not reach this job.
    const int engine = int(Defaults::standard().integer(QStringLiteral("TranscriptionEngine")));
    const TranscriptionSettingsSnapshot settings = TranscriptionSettingsSnapshot::current();

    if (const auto missing = missingPrerequisite(engine)) {
        // Once for a burst of presses, not once per press.
        if (postUserNotification(missing->title, missing->body)) {
            SoundEffects::play(SoundEffects::failure);
            PreferencesWindowController::shared().bringToFront();
        }
        return;
    }
    const std::optional<QString> microphoneID = Defaults::standard().string(QStringLiteral("SelectedMicrophoneID"));
    // Until access is refused or the recorder has answered (continueStartAfterPermission).
    isPreparingRecording = true;

    auto denied = [this] {
        isPreparingRecording = false;
        if (postUserNotification(QStringLiteral("Microphone Access Denied"),
                                 PlatformTexts::onThisSystem(u"Please enable microphone permission in System Settings.")))
            SoundEffects::play(SoundEffects::failure);
    };
    switch (Permissions::microphoneStatus()) {
    case AuthorizationStatus::authorized:
        continueStartAfterPermission(engine, settings, microphoneID, isPushToTalk, allowsPaste);
        return;
    case AuthorizationStatus::notDetermined: {
        QPointer<AppDelegate> weakSelf(this);
        Permissions::requestMicrophoneAccess([=](AuthorizationStatus answer) {
            MainQueue::async([=] {
                if (!weakSelf) return;
                if (answer == AuthorizationStatus::authorized)
                    weakSelf->continueStartAfterPermission(engine, settings, microphoneID, isPushToTalk, allowsPaste);
                else
                    denied();
            });
        });
        return;
    }
    default: denied(); return;
    }
}

void AppDelegate::continueStartAfterPermission(int engine, const TranscriptionSettingsSnapshot& settings,
                                               const std::optional<QString>& microphoneID, bool isPushToTalk,
                                               bool allowsPaste) {
    TranscriptionEngines& engines = TranscriptionEngines::shared();
    const bool live = engine == 5;
    if (live) {
        engines.startLiveSession(CredentialStore::shared().apiKey(APICredentialProvider::openAI).trimmed(),
                                 settings.isSmart, settings.customVocabulary, &AppDelegate::forwardLivePartialText);
    }
    // The recorder asks the sound server off the main thread and answers here. Until then the
    // start is still being prepared: another press is told the application is busy.
    QPointer<AppDelegate> weakSelf(this);
    AudioRecorder::shared().startRecording(
        microphoneID, /*allowsLivePreview=*/!live,
        live ? AudioRecorder::BufferHandler(&AppDelegate::forwardLiveAudioBuffer) : nullptr,
        [=](const std::optional<QUrl>& url) {
            if (!weakSelf) return;
            AppDelegate& self = *weakSelf;
            self.isPreparingRecording = false;
            if (!url) {
                TranscriptionEngines::shared().cancelLiveSession();
                // Without a sound server, or with one that hangs, nothing records here: the
                // notice names it, as the meter and Speech Health do with the recorder's error.
                QString body = QStringLiteral("Could not start audio recorder.");
                const std::optional<AppError>& failure = AudioRecorder::shared().lastStartFailure();
                if (failure && AudioRecorderError::meansNoSoundServer(*failure))
                    body += QLatin1Char(' ') + failure->description;
                if (self.postUserNotification(QStringLiteral("Recording Error"), body))
                    SoundEffects::play(SoundEffects::failure);
                return;
            }
            TranscriptionJob job;
            job.id = QUuid::createUuid();
            job.audioURL = url->toLocalFile();
            job.engine = engine;
            // While the hotkey test is armed nothing pastes, whoever started the recording.
            job.allowsPaste = allowsPaste && !self.hotkeyTestModeEnabled;
            job.hasLiveSession = live;
            job.ownsAudioFile = true;
            job.pasteCommandBaseline = int(ClipboardManager::shared().auditSnapshot().count);
            job.recordingStartedAt = std::chrono::steady_clock::now();
            job.settings = settings;
            self.currentTranscriptionJob = job;
            // Whatever the paste at the end needs that takes time or the user's consent, now.
            if (job.allowsPaste && settings.autoPaste) ClipboardManager::shared().preparePaste();
            self.updateStatusItem(StatusItemState::recording);
            SoundEffects::play(SoundEffects::recordingStarted);
            // A hold released while the start was under way ends the recording at once.
            if (isPushToTalk && !self.pushToTalkIsHeld) self.stopAndTranscribe();
        });
}

void AppDelegate::forwardLivePartialText(const QString& text) { AudioRecorder::shared().setLiveTranscript(text); }

void AppDelegate::forwardLiveAudioBuffer(const AudioBuffer& buffer) { TranscriptionEngines::shared().appendLiveAudio(buffer); }
