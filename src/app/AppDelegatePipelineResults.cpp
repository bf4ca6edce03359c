// The engines' answers: each ends its job as a failure, as an empty result, or in the
// finishing step (after an optional translation by Gemini).
#include "app/AppDelegate.h"

#include "app/SoundEffects.h"
#include "engines/local/OfflineSpeechRecognitionRequest.h"
#include "platform/MainQueue.h"
#include "transcription/CleanupRules.h"
#include "transcription/TranscriptionProvider.h"

namespace {
// Notification name and "no speech" payload shared by the empty-text and background-noise endings.
const QString kTranscriptionCompleted = QStringLiteral("TranscriptionCompleted");
const QString kNoSpeech = QStringLiteral("No speech detected.");
}  // namespace

// This is the shared path for Gemini and Meta. A stale answer is dropped, a missing text ends the
// job as a failure, and any other text is trimmed and handed on, with the untrimmed text kept as
// raw and marked complete.
void AppDelegate::handleTextOutcome(const EngineHandoff& handoff, const TranscriptionEngines::TextOutcome& outcome,
                                    const QString& failureTitle, const QString& errorPrefix, const QString& engineName) {
    if (!isCurrentAndUncompleted(handoff.jobID)) return;
    if (!outcome.text) {
        // The notice gets the bare description under the given title; the prefixed form, such as
        // "Meta Error: timeout", goes as the last argument.
        endJobWithFailure(handoff.jobID, failureTitle, outcome.errorDescription, errorPrefix + outcome.errorDescription);
        return;
    }
    handOnText(handoff, outcome.text->trimmed(), engineName, *outcome.text, true);
}

void AppDelegate::handOnText(const EngineHandoff& handoff, const QString& text, const QString& engineName,
                             const std::optional<QString>& rawText, bool complete) {
    // Text that is empty after trimming never reaches finishSuccessfulTranscription. No usage,
    // cost or history is recorded, and the job ends as neither successful nor complete.
    if (text.isEmpty()) {
        SoundEffects::play(SoundEffects::failure);
        postUserNotification(QStringLiteral("Transcription Empty"), QStringLiteral("No speech detected in audio recording."));
        NotificationCenter::defaultCenter().post(kTranscriptionCompleted, kNoSpeech);
        finishJob(handoff.jobID, false, false);
        return;
    }
    // The fields are, in order: the text, no translation yet, no target languages, the engine
    // name, the raw text, completeness and the recorded duration.
    FinishedTranscription result{text, std::nullopt, {}, engineName, rawText, complete, handoff.recordedDuration};
    // Translation needs both target languages and a Gemini key. If either is missing, the result
    // finishes at once with no translation.
    if (handoff.targetLanguages.isEmpty() || handoff.geminiKey.isEmpty()) {
        handoff.finish(result);
        return;
    }
    // The job stays in the transcribing state meanwhile; the claim in the finishing step
    // drops the answer when the job was cancelled.
    result.targetLanguages = handoff.targetLanguages;
    // The finish callable is copied so the callback holds it by value rather than through the
    // handoff reference.
    const auto finish = handoff.finish;
    TranscriptionEngines::shared().translateWithGemini(
        text, handoff.targetLanguages, handoff.geminiKey, 0, [finish, result](const std::optional<QString>& translation) {
            // The result is finished on the main queue. A missing translation arrives as nullopt,
            // which the finishing step treats as no translation.
            MainQueue::async([finish, result, translation] {
                FinishedTranscription translated = result;
                translated.translation = translation;
                finish(translated);
            });
        });
}

void AppDelegate::handleGeminiResult(const EngineHandoff& handoff, const TranscriptionEngines::TextOutcome& outcome) {
    handleTextOutcome(handoff, outcome, QStringLiteral("Transcription Failed"), QStringLiteral("Error: "),
                      QStringLiteral("Gemini API"));
}

void AppDelegate::handleMetaResult(const EngineHandoff& handoff, const TranscriptionEngines::TextOutcome& outcome) {
    handleTextOutcome(handoff, outcome, QStringLiteral("Meta Muse Transcription Failed"), QStringLiteral("Meta Error: "),
                      QStringLiteral("Meta Muse API"));
}

void AppDelegate::handleOfflineSpeechResult(const EngineHandoff& handoff,
                                            const std::optional<OfflineSpeechTranscript>& transcript,
                                            const std::optional<AppError>& error) {
    if (!isCurrentAndUncompleted(handoff.jobID)) return;
    // The offline request is dropped only for a current job; stale answers leave it untouched.
    currentOfflineRecognition.reset();
    if (!transcript) {
        // Without an error object the description is empty, so the text after the prefix is empty
        // too.
        const QString description = error ? error->description : QString();
        endJobWithFailure(handoff.jobID, QStringLiteral("Offline Transcription Failed"), description,
                          QStringLiteral("Offline Error: ") + description);
        return;
    }
    // The recogniser's own completeness flag passes through; false leads to the
    // partial-transcription notice.
    handOnText(handoff, transcript->text.trimmed(), QStringLiteral("Apple Speech"), transcript->text, transcript->isComplete);
}

void AppDelegate::handleOpenAIResult(const EngineHandoff& handoff, const QString& text, const QString& engineName,
                                     bool isSmart) {
    if (!isCurrentAndUncompleted(handoff.jobID)) return;
    // Filler removal defaults to on when the preference was never set. The raw text stays the
    // unstripped answer.
    const QString cleaned = stripFillerSounds(text, isSmart, boolPreference(QStringLiteral("RemoveFillerWords"), true));
    handOnText(handoff, cleaned, engineName, text, true);
}

void AppDelegate::handleOpenAIFailure(const QUuid& jobID, const QString& errorDescription) {
    if (!isCurrentAndUncompleted(jobID)) return;
    endJobWithFailure(jobID, QStringLiteral("OpenAI Transcription Failed"), errorDescription,
                      QStringLiteral("OpenAI Error: ") + errorDescription);
}

void AppDelegate::handleLiveSessionResult(QPointer<AppDelegate> delegate, const QUuid& jobID,
                                          const TranscriptionEngines::TextOutcome& outcome, OpenAISuccess onSuccess,
                                          OpenAIFailure onFailure, const QString& audioPath, const QString& openAIKey,
                                          bool isSmart, const QStringList& customVocabulary) {
    // Live success goes straight on, without a hop to the main queue.
    if (outcome.text) {
        onSuccess(*outcome.text, QStringLiteral("OpenAI GPT Live"));
        return;
    }
    // The live failure itself is not reported: the recording goes to file transcription,
    // but only while its job is still the current one, so nothing is sent after a cancel.
    MainQueue::async([=] {
        // The delegate may be gone, or the job cancelled, by the time this runs. Either case sends
        // nothing to file transcription.
        if (!delegate || !delegate->isCurrentAndUncompleted(jobID)) return;
        TranscriptionEngines::shared().transcribeWithOpenAI(
            audioPath, openAIKey, isSmart, customVocabulary, [onSuccess, onFailure](const TranscriptionEngines::TextOutcome& fallback) {
                // A fallback success is named with the fallback engine name, so history tells it
                // apart from a live result.
                if (fallback.text) onSuccess(*fallback.text, QString::fromLatin1(TranscriptionProvider::kLiveFallbackEngineName));
                else onFailure(fallback.errorDescription);
            });
    });
}

void AppDelegate::runLocalWhisperJob(const TranscriptionJob& job, bool speechWasObserved, const EngineHandoff& handoff,
                                     const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics) {
    if (!isCurrentAndUncompleted(job.id)) return;  // cancelled before the task ran
    const TranscriptionSettingsSnapshot& settings = job.settings;
    QPointer<AppDelegate> weakSelf(this);
    const bool translate = settings.whisperTranslateToEnglish;
    // The recorder's own observation of speech, so that a short real utterance is not
    // taken for background noise.
    TranscriptionEngines::shared().transcribeWithLocalWhisper(
        job.audioURL, translate, settings.customVocabulary, settings.whisperIncludeSoundDescriptions,
        settings.whisperHallucinationProtection, speechWasObserved,
        [weakSelf, handoff, diagnostics, translate](const LocalWhisperClient::Result& outcome) {
            // If the delegate has gone, the answer is dropped here.
            if (weakSelf) weakSelf->handleLocalWhisperResult(outcome, handoff, diagnostics, translate);
        });
}

void AppDelegate::handleLocalWhisperResult(const LocalWhisperClient::Result& outcome, const EngineHandoff& handoff,
                                           const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics,
                                           bool translateToEnglish) {
    if (!isCurrentAndUncompleted(handoff.jobID)) return;
    // Background noise alone is not a failure. It plays no failure sound, posts no user notice,
    // and ends the job as neither successful nor complete.
    if (const auto* error = std::get_if<LocalWhisperError>(&outcome); error && *error == LocalWhisperError::backgroundNoiseOnly) {
        NotificationCenter::defaultCenter().post(kTranscriptionCompleted,
                                                 QStringLiteral("No speech detected. Brief background noise was ignored."));
        finishJob(handoff.jobID, false, false);
        return;
    }
    const auto* result = std::get_if<LocalWhisperTranscription>(&outcome);
    if (result == nullptr) {
        // Any other outcome that is not a transcription is either a Whisper error, described here,
        // or an AppError carrying its own description.
        const QString description = std::holds_alternative<LocalWhisperError>(outcome)
                                        ? describe(std::get<LocalWhisperError>(outcome))
                                        : std::get<AppError>(outcome).description;
        endJobWithFailure(handoff.jobID, QStringLiteral("Local Whisper Failed"), description,
                          QStringLiteral("Whisper Error: ") + description);
        return;
    }
    // Whisper's measurements go into the diagnostics before handing on, so the history item in the
    // finishing step includes them.
    diagnostics->applyWhisperResult(*result, handoff.recordedDuration);
    const QString engineName = translateToEnglish ? QStringLiteral("Local Whisper → English") : QStringLiteral("Local Whisper");
    handOnText(handoff, result->text.trimmed(), engineName, result->rawText, true);
}
