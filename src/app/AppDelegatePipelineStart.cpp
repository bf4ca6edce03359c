// Starting a dictation: the busy test, the engine's prerequisite (its key read off the GUI
// thread), the microphone permission, the live session for engine 5, the recorder and the job.
#include "app/AppDelegate.h"

#include "app/SoundEffects.h"
#include "capture/AudioRecorder.h"
#include "capture/AudioRecorderError.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/PlatformTexts.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {
struct MissingPrerequisite {
    QString title;
    QString body;
};

// The provider whose key an engine cannot start without. Apple Speech, Local Whisper and ids
// outside 0 to 5 (which Gemini transcribes) need none at the start.
std::optional<APICredentialProvider> keyCheckedAtStart(int engine) {
    if (engine < 0 || engine > 5) return std::nullopt;
    return AppDelegate::engineKeyProvider(engine);
}

// What the read key leaves missing, if anything.
std::optional<MissingPrerequisite> missingKey(APICredentialProvider provider, const CredentialStore::KeyReading& reading) {
    if (reading.problem)
        return MissingPrerequisite{QStringLiteral("API Key Unavailable"),
                                   CredentialStore::unreadableKeyMessage(provider, *reading.problem)};
    // A Gemini key of spaces counts as none; the others are sent as stored.
    const bool empty = provider == APICredentialProvider::gemini ? reading.key.trimmed().isEmpty() : reading.key.isEmpty();
    if (!empty) return std::nullopt;
    return MissingPrerequisite{QStringLiteral("API Key Required"),
                               QStringLiteral("Please enter your %1 API Key in Settings.")
                                   .arg(APICredentialProviders::displayName(provider))};
}

std::optional<MissingPrerequisite> missingWhisperModel(int engine) {
    if (engine != 4 ||
        Defaults::standard().boolValue(QStringLiteral("WhisperModelInstalled.") + LocalWhisperModelOption::selected()))
        return std::nullopt;
    return MissingPrerequisite{QStringLiteral("Whisper Model Required"),
                               QStringLiteral("Choose and download a Local Whisper model in Settings first.")};
}
}  // namespace

void AppDelegate::cancelStartWaitingForKey() {
    if (!startKeyRequest) return;
    Log::line(QStringLiteral("AppDelegate: the start waiting for its API key was cancelled."));
    startKeyRequest->cancel();
    startKeyRequest.reset();
    isPreparingRecording = false;
    postUserNotification(QStringLiteral("Dictation Cancelled"),
                         QStringLiteral("The dictation was cancelled while it waited for its API key from the "
                                        "password store. Nothing was recorded."));
}

void AppDelegate::startRecording(bool isPushToTalk, bool allowsPaste) {
    // A press while a start waits for its key ends that start: the user asked to stop waiting.
    if (startKeyRequest) {
        cancelStartWaitingForKey();
        return;
    }
    if (currentState == StatusItemState::transcribing || isPreparingRecording) {
        // While a start is prepared there is no file yet: the wait is for the microphone.
        postUserNotification(QStringLiteral("The Vellicor Is Busy"),
                             isPreparingRecording ? QStringLiteral("Please wait for the microphone to open.")
                                                  : QStringLiteral("Please wait for the current file to finish."));
        return;
    }
    // Taken at the request: later changes (during the permission prompt) do not reach this job.
    const int engine = int(Defaults::standard().integer(QStringLiteral("TranscriptionEngine")));
    const TranscriptionSettingsSnapshot settings = TranscriptionSettingsSnapshot::current();
    const std::optional<QString> microphoneID = Defaults::standard().string(QStringLiteral("SelectedMicrophoneID"));

    auto refuse = [this](const MissingPrerequisite& missing) {
        // Once for a burst of presses, not once per press.
        if (postUserNotification(missing.title, missing.body)) {
            SoundEffects::play(SoundEffects::failure);
            PreferencesWindowController::shared().bringToFront();
        }
    };
    if (const auto missing = missingWhisperModel(engine)) {
        refuse(*missing);
        return;
    }
    // Until a refusal or the recorder's answer (continueStartAfterPermission): another press
    // meanwhile is told the application is busy.
    isPreparingRecording = true;
    const std::optional<APICredentialProvider> provider = keyCheckedAtStart(engine);
    if (!provider) {
        askMicrophonePermission(engine, settings, microphoneID, isPushToTalk, allowsPaste, {});
        return;
    }
    // The keyring may wait for its user or not answer: the key is read off the GUI thread, and
    // the microphone opened once it is there, so a start that cannot send its words records nothing.
    // The bound counts from this press, whoever else is reading the key.
    QPointer<AppDelegate> weakSelf(this);
    auto request = std::make_shared<std::shared_ptr<CredentialStore::KeyRequest>>();
    *request = startKeyRequest = CredentialStore::shared().requestKeys(
        {*provider}, [weakSelf, request, refuse, provider, engine, settings, microphoneID, isPushToTalk,
                      allowsPaste](const CredentialStore::KeyReadings& readings) {
            // A start cancelled or replaced meanwhile: its answer starts nothing.
            if (!weakSelf || !*request || weakSelf->startKeyRequest != *request) return;
            weakSelf->startKeyRequest.reset();
            const CredentialStore::KeyReading& reading = readings.at(*provider);
            if (const auto missing = missingKey(*provider, reading)) {
                weakSelf->isPreparingRecording = false;
                refuse(*missing);
                return;
            }
            weakSelf->askMicrophonePermission(engine, settings, microphoneID, isPushToTalk, allowsPaste, reading.key);
        });
}

void AppDelegate::askMicrophonePermission(int engine, const TranscriptionSettingsSnapshot& settings,
                                          const std::optional<QString>& microphoneID, bool isPushToTalk,
                                          bool allowsPaste, const QString& key) {
    auto denied = [this] {
        isPreparingRecording = false;
        if (postUserNotification(QStringLiteral("Microphone Access Denied"),
                                 PlatformTexts::onThisSystem(u"Please enable microphone permission in System Settings.")))
            SoundEffects::play(SoundEffects::failure);
    };
    switch (Permissions::microphoneStatus()) {
    case AuthorizationStatus::authorized:
        continueStartAfterPermission(engine, settings, microphoneID, isPushToTalk, allowsPaste, key);
        return;
    case AuthorizationStatus::notDetermined: {
        QPointer<AppDelegate> weakSelf(this);
        Permissions::requestMicrophoneAccess([=](AuthorizationStatus answer) {
            MainQueue::async([=] {
                if (!weakSelf) return;
                if (answer == AuthorizationStatus::authorized)
                    weakSelf->continueStartAfterPermission(engine, settings, microphoneID, isPushToTalk, allowsPaste, key);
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
                                               bool allowsPaste, const QString& key) {
    TranscriptionEngines& engines = TranscriptionEngines::shared();
    const bool live = engine == 5;
    if (live) {
        engines.startLiveSession(key.trimmed(),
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
