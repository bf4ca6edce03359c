// Stopping a recording, checking what it captured and handing the job to exactly one
// engine; cancelling a job; running an existing file through the same road.
#include "app/AppDelegate.h"

#include "app/SoundEffects.h"
#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "platform/AudioFileReader.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "transcription/TranscriptionProvider.h"

#include <QFileInfo>

namespace {
const QString kNoAudioCaptured =
    QStringLiteral("No audio was captured. Check the selected Input Microphone, then try again.");
const QString kTooShort =
    QStringLiteral("The recording was stopped before any speech could be captured, so there was nothing to transcribe.");
const QString kRecordingErrorPrefix = QStringLiteral("Recording Error: ");
constexpr qint64 kSmallestUsableFile = 45;  // a WAV header alone is 44 bytes
// Less audio than this holds no word.
constexpr double kShortestSpeechSeconds = 0.25;
// A working microphone's first audio has reached the file well within this time after the
// start (the tap writes blocks of 4096 frames: 0.26 s at 16 kHz); a recording that ran longer
// and holds nothing says something about the microphone.
constexpr std::chrono::milliseconds kMicrophoneAnswerTime{1000};
}  // namespace

void AppDelegate::stopAndTranscribe() {
    AudioRecorder& recorder = AudioRecorder::shared();
    recorder.stopRecording();
    updateStatusItem(StatusItemState::transcribing);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.post(QStringLiteral("TranscriptionStarted"));

    if (!currentTranscriptionJob) {
        SoundEffects::play(SoundEffects::failure);
        updateStatusItem(StatusItemState::idle);
        center.post(QStringLiteral("TranscriptionCancelled"));
        return;
    }
    const TranscriptionJob job = *currentTranscriptionJob;
    const QUrl url = QUrl::fromLocalFile(job.audioURL);
    const CaptureIntegrityState::Snapshot capture = recorder.captureIntegrityState().snapshot(url);
    const QFileInfo file(job.audioURL);
    const qint64 fileSize = file.exists() ? file.size() : 0;

    // A recording that cannot be transcribed ends here; its live session, if any, ends too.
    auto failCheck = [&](const QString& title, const QString& body) {
        if (job.hasLiveSession) TranscriptionEngines::shared().cancelLiveSession();
        endJobWithFailure(job.id, title, body, kRecordingErrorPrefix + body);
    };
    // A file handed in (the watch folder) says nothing about the microphone: its failure
    // names the file.
    const bool isFileJob = !job.ownsAudioFile;
    const std::optional<AudioFileInfo> audioInfo =
        file.exists() && fileSize >= kSmallestUsableFile ? AudioFileReader::probe(job.audioURL) : std::nullopt;
    if (isFileJob && !audioInfo) {
        updateStatusItem(StatusItemState::idle);
        const QString body = QStringLiteral("%1 holds no audio that can be read.").arg(file.fileName());
        endJobWithFailure(job.id, QStringLiteral("Transcription Failed"), body, QStringLiteral("Error: ") + body);
        return;
    }
    // Stopped before the microphone could deliver a word: the recording, not the microphone,
    // is at fault. What it holds stays for diagnosis, as every failed recording does.
    const double recordedSeconds = audioInfo ? audioInfo->duration() : 0;
    if (job.ownsAudioFile && job.recordingStartedAt && !capture.writeErrorDescription &&
        std::chrono::steady_clock::now() - *job.recordingStartedAt < kMicrophoneAnswerTime &&
        recordedSeconds < kShortestSpeechSeconds) {
        updateStatusItem(StatusItemState::idle);
        if (job.hasLiveSession) TranscriptionEngines::shared().cancelLiveSession();
        noteTooShortDictation();
        endJobWithFailure(job.id, QStringLiteral("Recording Too Short"), kTooShort, kRecordingErrorPrefix + kTooShort);
        return;
    }
    if (!file.exists() || fileSize < kSmallestUsableFile) {
        updateStatusItem(StatusItemState::idle);
        failCheck(QStringLiteral("Recording Failed"), kNoAudioCaptured);
        return;
    }
    if (job.ownsAudioFile && capture.writeErrorDescription) {
        failCheck(QStringLiteral("Recording Incomplete"),
                  QStringLiteral("The microphone recording could not be written completely (") +
                      *capture.writeErrorDescription + QStringLiteral("). The partial audio was kept for recovery."));
        return;
    }
    if (job.ownsAudioFile && capture.framesWritten == 0) {
        failCheck(QStringLiteral("Recording Empty"),
                  QStringLiteral("The microphone produced no writable audio frames. The recording was kept for diagnosis."));
        return;
    }

    TranscriptionDiagnostics initial;
    initial.audioFileSize = fileSize;
    if (audioInfo) {
        initial.sampleRate = audioInfo->sampleRate;
        initial.channelCount = audioInfo->channelCount;
    }
    auto diagnostics = std::make_shared<TranscriptionDiagnosticContext>(QDateTime::currentDateTime(), initial);
    const QList<APICredentialProvider> keys = keysTheJobNeeds(job.engine, job.settings);
    const bool speechWasObserved = capture.speechWasObserved;
    if (keys.isEmpty()) {
        dispatchToEngine(job, recordedSeconds, speechWasObserved, diagnostics, {});
        return;
    }
    // The keyring may wait for the user (a wallet to create or unlock) or not answer at all:
    // it is read off the GUI thread, and only this job waits for it.
    // The job's keys are read together, in one bound counted from this stop.
    jobWaitingForKeys = job.id;
    QPointer<AppDelegate> weakSelf(this);
    jobKeyRequest = CredentialStore::shared().requestKeys(
        keys, [weakSelf, job, recordedSeconds, speechWasObserved, diagnostics](const CredentialStore::KeyReadings& readings) {
            if (!weakSelf) return;
            if (weakSelf->jobWaitingForKeys == job.id) {
                weakSelf->jobWaitingForKeys.reset();
                weakSelf->jobKeyRequest.reset();
            }
            // Cancelled while the keyring answered: nothing more to do.
            if (!weakSelf->currentTranscriptionJob || weakSelf->currentTranscriptionJob->id != job.id) return;
            weakSelf->dispatchToEngine(job, recordedSeconds, speechWasObserved, diagnostics, readings);
        });
}

std::optional<APICredentialProvider> AppDelegate::engineKeyProvider(int engine) {
    switch (engine) {
    case 1:
    case 4: return std::nullopt;  // on this computer
    case 2: return APICredentialProvider::meta;
    case 3:
    case 5: return APICredentialProvider::openAI;
    default: return APICredentialProvider::gemini;  // 0, and any id outside 0 to 5
    }
}

QList<APICredentialProvider> AppDelegate::keysTheJobNeeds(int engine, const TranscriptionSettingsSnapshot& settings) {
    QList<APICredentialProvider> keys;
    if (const auto provider = engineKeyProvider(engine)) keys << *provider;
    // Translations go through Gemini. Enrichment reads its own keys, and only when it runs.
    if (!settings.targetLanguages.isEmpty() && !keys.contains(APICredentialProvider::gemini))
        keys << APICredentialProvider::gemini;
    return keys;
}

void AppDelegate::dispatchToEngine(const TranscriptionJob& job, double recordedSeconds, bool speechWasObserved,
                                   const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics,
                                   const CredentialStore::KeyReadings& keys) {
    auto keyOf = [&keys](APICredentialProvider provider) {
        const auto it = keys.find(provider);
        return it == keys.end() ? QString() : it->second.key;
    };
    // A keyring that failed or did not answer is said as such, not as a missing key. A
    // translation key that could not be read only leaves the text untranslated (logged).
    if (const std::optional<APICredentialProvider> provider = engineKeyProvider(job.engine)) {
        const auto it = keys.find(*provider);
        if (it != keys.end() && it->second.problem) {
            if (job.hasLiveSession) TranscriptionEngines::shared().cancelLiveSession();
            const QString body = CredentialStore::unreadableKeyMessage(*provider, *it->second.problem);
            endJobWithFailure(job.id, QStringLiteral("API Key Unavailable"), body, QStringLiteral("Error: ") + body);
            return;
        }
    }
    const QString geminiKey = keyOf(APICredentialProvider::gemini);

    QPointer<AppDelegate> weakSelf(this);
    const TranscriptionSettingsSnapshot& settings = job.settings;
    EngineHandoff handoff;
    handoff.jobID = job.id;
    handoff.targetLanguages = settings.targetLanguages;
    handoff.geminiKey = geminiKey;
    handoff.recordedDuration = recordedSeconds;
    handoff.finish = [weakSelf, job, diagnostics, autoPaste = settings.autoPaste,
                      copy = settings.copyToClipboard](const FinishedTranscription& result) {
        if (weakSelf) weakSelf->finishSuccessfulTranscription(job, diagnostics, autoPaste, copy, result);
    };
    const OpenAISuccess openAISuccess = [weakSelf, handoff, isSmart = settings.isSmart](const QString& text,
                                                                                          const QString& engineName) {
        MainQueue::async([=] {
            if (weakSelf) weakSelf->handleOpenAIResult(handoff, text, engineName, isSmart);
        });
    };
    const OpenAIFailure openAIFailure = [weakSelf, id = job.id](const QString& description) {
        MainQueue::async([=] {
            if (weakSelf) weakSelf->handleOpenAIFailure(id, description);
        });
    };
    // Cloud answers arrive on the clients' threads: hand them to the main queue first.
    auto onMain = [weakSelf, handoff](void (AppDelegate::*handler)(const EngineHandoff&,
                                                                   const TranscriptionEngines::TextOutcome&)) {
        return [weakSelf, handoff, handler](const TranscriptionEngines::TextOutcome& outcome) {
            MainQueue::async([=] {
                if (weakSelf) (weakSelf->*handler)(handoff, outcome);
            });
        };
    };

    TranscriptionEngines& engines = TranscriptionEngines::shared();
    switch (job.engine) {
    case 1:
        currentOfflineRecognition = engines.recognizeOnDevice(
            job.audioURL, [weakSelf, handoff](const std::optional<OfflineSpeechTranscript>& transcript,
                                              const std::optional<AppError>& error) {
                MainQueue::async([=] {
                    if (weakSelf) weakSelf->handleOfflineSpeechResult(handoff, transcript, error);
                });
            });
        break;
    case 2:
        engines.transcribeWithMeta(job.audioURL, keyOf(APICredentialProvider::meta), settings.metaDiarization,
                                   settings.customVocabulary, onMain(&AppDelegate::handleMetaResult));
        break;
    case 3:
    case 5:
        if (job.engine == 5 && job.hasLiveSession) {
            engines.finishLiveSession([=, key = keyOf(APICredentialProvider::openAI)](
                                          const TranscriptionEngines::TextOutcome& outcome) {
                handleLiveSessionResult(weakSelf, job.id, outcome, openAISuccess, openAIFailure, job.audioURL, key,
                                        settings.isSmart, settings.customVocabulary);
            });
        } else {
            const QString engineName = job.engine == 3 ? QStringLiteral("OpenAI API")
                                                       : QString::fromLatin1(TranscriptionProvider::kLiveFallbackEngineName);
            engines.transcribeWithOpenAI(job.audioURL, keyOf(APICredentialProvider::openAI), settings.isSmart,
                                         settings.customVocabulary,
                                         [openAISuccess, openAIFailure, engineName](const TranscriptionEngines::TextOutcome& outcome) {
                                             if (outcome.text) openAISuccess(*outcome.text, engineName);
                                             else openAIFailure(outcome.errorDescription);
                                         });
        }
        break;
    case 4:
        MainQueue::async([weakSelf, job, speechWasObserved, handoff, diagnostics] {
            if (weakSelf) weakSelf->runLocalWhisperJob(job, speechWasObserved, handoff, diagnostics);
        });
        break;
    default:  // 0, and any id outside 0 to 5
        engines.transcribeWithGemini(job.audioURL, geminiKey, settings.isSmart, onMain(&AppDelegate::handleGeminiResult));
        break;
    }
}

void AppDelegate::endJobWithFailure(const QUuid& jobID, const QString& title, const QString& body,
                                    const QString& errorLine) {
    // The sound goes with its notice: a burst of equal failures is heard once, as it is shown once.
    if (postUserNotification(title, body)) SoundEffects::play(SoundEffects::failure);
    NotificationCenter::defaultCenter().post(QStringLiteral("TranscriptionCompleted"), errorLine);
    finishJob(jobID, false, false);
}

void AppDelegate::cancelActiveTranscription() {
    Log::line(QStringLiteral("AppDelegate: Cancelling active transcription via menu item click."));
    if (startKeyRequest) {
        cancelStartWaitingForKey();
        return;
    }
    if (!currentTranscriptionJob) return;
    // A key read still on its way answers nobody.
    if (jobKeyRequest) jobKeyRequest->cancel();
    jobKeyRequest.reset();
    jobWaitingForKeys.reset();
    const QUuid id = currentTranscriptionJob->id;
    TranscriptionEngines& engines = TranscriptionEngines::shared();
    engines.cancelGemini();
    engines.cancelMeta();
    engines.cancelOpenAI();
    engines.cancelLiveSession();
    if (currentOfflineRecognition) currentOfflineRecognition->cancel();
    MainQueue::async([] { TranscriptionEngines::shared().cancelLocalWhisper(); });
    postUserNotification(QStringLiteral("Transcription Cancelled"), QStringLiteral("The transcription request was aborted."));
    NotificationCenter::defaultCenter().post(QStringLiteral("TranscriptionCancelled"));
    finishJob(id, false, false);
}

bool AppDelegate::transcribeFile(const QString& path, std::function<void(bool success)> completion) {
    if (currentState != StatusItemState::idle || isPreparingRecording || AudioRecorder::shared().isRecording()) return false;
    TranscriptionJob job;
    job.id = QUuid::createUuid();
    job.audioURL = path;
    job.engine = int(Defaults::standard().integer(QStringLiteral("TranscriptionEngine")));
    job.allowsPaste = false;
    job.hasLiveSession = false;
    job.ownsAudioFile = false;
    job.pasteCommandBaseline = int(ClipboardManager::shared().auditSnapshot().count);
    job.settings = TranscriptionSettingsSnapshot::current();
    job.completion = std::move(completion);
    currentTranscriptionJob = job;
    stopAndTranscribe();
    return true;
}
