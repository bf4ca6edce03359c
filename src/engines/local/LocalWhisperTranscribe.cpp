// The transcription task: load the model when needed, decode the recording (once more on
// the complete audio when a protected decode heard nothing despite speech), assemble and
// clean the text. Steps between the model-thread calls run on the main thread; each checks
// that its task is still the active one before it touches the client.
#include "engines/local/LocalWhisperClient.h"

#include "engines/local/LocalWhisperDecodingSettings.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/Log.h"
#include "platform/PlatformTexts.h"

#include <QPointer>
#include <QTimer>

// Holds the state of one transcription, shared through a shared_ptr by every step and model-thread
// callback; each step fills the fields that the next one reads.
struct LocalWhisperClient::Transcription {
    QUuid id;
    // A shared flag read with load(); the engine factory and the decoder poll it so they can stop
    // early.
    Cancellation cancelled;
    QString modelId;
    QString audioPath;
    bool translateToEnglish = false;
    QStringList customVocabulary;
    bool includeSoundDescriptions = false;
    bool hallucinationProtection = true;
    // Set by the caller when speech was heard during recording; it counts as speech evidence for
    // the noise skip and for the empty-text retry.
    bool speechWasObserved = false;
    TranscribeCompletion completion;

    std::shared_ptr<LocalWhisperEngine> engine;
    LocalWhisperDecodingSettings settings;
    WhisperDecodingOptions options;
    std::shared_ptr<const std::vector<float>> loaded;  // the whole recording
    std::shared_ptr<const std::vector<float>> decoded;  // what the decode that produced the text saw
    // Stays true unless hallucination protection measured no speech evidence.
    bool speechEvidence = true;
    std::vector<WhisperResult> results;
};

namespace {
bool isCancellation(const WhisperError& error) { return error.code == WhisperError::Code::cancelled; }

// Concatenates the result texts; the empty separator is used only to test whether any text exists.
QString joinedText(const std::vector<WhisperResult>& results, const QString& separator) {
    QStringList texts;
    for (const WhisperResult& result : results) texts << result.text;
    return texts.join(separator);
}
}  // namespace

// Builds decoding options from the stored settings. Language detection is on only when no language
// is set. Word timestamps are requested only under hallucination protection, since segment
// filtering scores word timings. Prompt tokens are added later, from the custom vocabulary.
WhisperDecodingOptions LocalWhisperClient::decodingOptions(const LocalWhisperDecodingSettings& settings,
                                                           bool translateToEnglish, bool hallucinationProtection) {
    WhisperDecodingOptions options;
    options.task = translateToEnglish ? WhisperDecodingOptions::Task::translate : WhisperDecodingOptions::Task::transcribe;
    options.language = settings.language;
    options.detectLanguage = !settings.language.has_value();
    options.temperature = settings.temperature;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = settings.temperatureFallbackCount;
    options.sampleLength = 224;
    options.topK = 5;
    options.withoutTimestamps = false;
    options.wordTimestamps = hallucinationProtection;
    options.maxInitialTimestamp = std::nullopt;
    options.windowClipTime = settings.windowClipTime;
    options.promptTokens.clear();
    options.prefixTokens.clear();
    options.suppressBlank = false;
    options.compressionRatioThreshold = settings.compressionRatioThreshold;
    options.logProbThreshold = settings.logProbabilityThreshold;
    options.firstTokenLogProbThreshold = settings.firstTokenLogProbabilityThreshold;
    options.noSpeechThreshold = settings.noSpeechThreshold;
    options.chunking = settings.usesVoiceActivityChunking ? WhisperDecodingOptions::Chunking::voiceActivity
                                                          : WhisperDecodingOptions::Chunking::none;
    return options;
}

// Turns off word timings, window clipping, every quality and no-speech threshold, and
// voice-activity chunking. It keeps the task, language, temperatures and prompt of the first
// decode.
WhisperDecodingOptions LocalWhisperClient::retryOptions(WhisperDecodingOptions options) {
    options.wordTimestamps = false;
    options.windowClipTime = 0.0f;
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    options.chunking = WhisperDecodingOptions::Chunking::none;
    return options;
}

// Cancels any model preparation, makes this job the active task and records its cancellation flag.
// It then starts the job through the event loop, so the completion is never called before
// transcribe returns.
void LocalWhisperClient::transcribe(const QString& audioPath, bool translateToEnglish, const QStringList& customVocabulary,
                                    bool includeSoundDescriptions, bool hallucinationProtection, bool speechWasObserved,
                                    TranscribeCompletion completion) {
    cancelPreparation();
    m_idleTimer->stop();
    auto job = std::make_shared<Transcription>();
    job->modelId = LocalWhisperModelOption::selected();
    job->id = beginTask();
    job->cancelled = m_activeCancellation;
    job->audioPath = audioPath;
    job->translateToEnglish = translateToEnglish;
    job->customVocabulary = customVocabulary;
    job->includeSoundDescriptions = includeSoundDescriptions;
    job->hallucinationProtection = hallucinationProtection;
    job->speechWasObserved = speechWasObserved;
    job->completion = std::move(completion);
    m_activeTranscriptionCompletion = job->completion;
    QMetaObject::invokeMethod(this, [this, job] { startTranscription(job); }, Qt::QueuedConnection);
}

// Does nothing once another task is active. Only general errors are logged, and the completion
// runs before finishActiveTask releases the task.
void LocalWhisperClient::failTranscription(const std::shared_ptr<Transcription>& job, const Result& error) {
    if (!isActive(job->id)) return;
    if (const auto* general = std::get_if<AppError>(&error)) {
        Log::line(QStringLiteral("LocalWhisper: transcription failed: %1").arg(general->description));
    }
    if (job->completion) job->completion(error);
    finishActiveTask(job->id);
}

// Reuses the loaded engine when it already holds the selected model. Otherwise it creates one on
// the model thread, with a cancel check that the factory can poll.
void LocalWhisperClient::startTranscription(const std::shared_ptr<Transcription>& job) {
    if (!isActive(job->id)) return;
    if (m_engine && m_loadedVariant == job->modelId) {
        job->engine = m_engine;
        transcriptionEngineReady(job);
        return;
    }
    setStatusMessage(QStringLiteral("Loading Local Whisper\u2026"));
    LocalWhisperEngineRequest request;
    request.modelId = job->modelId;
    // The factory polls the job's shared flag, so setting that flag can stop a model load in
    // progress.
    request.isCancelled = [cancelled = job->cancelled] { return cancelled->load(); };
    using Created = WhisperExpected<std::shared_ptr<LocalWhisperEngine>>;
    onModelThread<Created>([factory = m_factory, request] { return factory(request); }, [this, job](Created& created) {
        // The job may have been replaced while the engine loaded; a stale result is dropped
        // without calling the completion.
        if (!isActive(job->id)) return;
        if (!created) {
            failTranscription(job, isCancellation(created.error()) ? Result(LocalWhisperError::cancelled)
                                                                   : Result(created.error().toAppError()));
            return;
        }
        // A cancel that arrived after creation succeeded still wins, and the new engine is not
        // installed.
        if (job->cancelled->load()) return failTranscription(job, LocalWhisperError::cancelled);
        setEngine(std::move(*created), job->modelId);
        job->engine = m_engine;
        transcriptionEngineReady(job);
    });
}

// Reads the decoding settings at this point, so changes made up to now apply. The vocabulary
// prompt is built only when the engine reports a first special token, which marks the tokens to
// drop.
void LocalWhisperClient::transcriptionEngineReady(const std::shared_ptr<Transcription>& job) {
    setStatusMessage(job->translateToEnglish
                         ? PlatformTexts::onThisSystem(u"Translating speech to English privately on this Mac\u2026")
                         : PlatformTexts::onThisSystem(u"Transcribing privately on this Mac\u2026"));
    job->settings = LocalWhisperDecodingSettings::current();
    job->options = decodingOptions(job->settings, job->translateToEnglish, job->hallucinationProtection);
    if (const std::optional<int> firstSpecial = job->engine->firstSpecialToken()) {
        const auto engine = job->engine;
        // The encoder lambda captures by reference, but it runs only inside vocabularyPrompt,
        // before engine goes out of scope.
        const auto prompt = vocabularyPrompt(job->customVocabulary, [&](const QString& text) { return engine->encode(text); },
                                             *firstSpecial);
        if (prompt) job->options.promptTokens = *prompt;
    }
    // Reading and converting the file runs off the main thread: it may be hours of audio.
    using Loaded = WhisperExpected<std::vector<float>>;
    onModelThread<Loaded>([path = job->audioPath] { return LocalWhisperEngines::loadAudio(path); }, [this, job](Loaded& loaded) {
        if (!isActive(job->id)) return;
        if (!loaded) return failTranscription(job, loaded.error().toAppError());
        job->loaded = std::make_shared<const std::vector<float>>(std::move(*loaded));
        transcriptionAudioLoaded(job);
    });
}

// Under hallucination protection, measures speech evidence and may trim the decode to the loud
// span; empty audio fails as an empty transcript. A recording of at most 3.5 s with neither
// observed speech nor evidence fails as background noise without being decoded.
void LocalWhisperClient::transcriptionAudioLoaded(const std::shared_ptr<Transcription>& job) {
    job->decoded = job->loaded;
    job->speechEvidence = true;
    if (job->hallucinationProtection) {
        const auto evidence = measureSpeechEvidence(*job->loaded);
        if (!evidence) return failTranscription(job, LocalWhisperError::emptyTranscript);
        const double inputDuration = double(job->loaded->size()) / LocalWhisperEngine::kSampleRate;
        const double protectedDuration = double(evidence->samples.size()) / LocalWhisperEngine::kSampleRate;
        Log::line(QString::asprintf("LocalWhisper: input %.2fs, protected %.2fs, peak RMS %.6f, contrast %.6f, active frames %d, "
                                    "speech evidence %s",
                                    inputDuration, protectedDuration, double(evidence->peakRMS), double(evidence->contrast),
                                    evidence->activeWindowCount,
                                    job->speechWasObserved || evidence->hasSpeechEvidence ? "true" : "false"));
        // A 3 s recording of steady fan noise, with no speech observed, ends here.
        if (inputDuration <= 3.5 && !job->speechWasObserved && !evidence->hasSpeechEvidence) {
            Log::line(QStringLiteral("LocalWhisper: skipped short background-noise-only recording before decoding."));
            return failTranscription(job, LocalWhisperError::backgroundNoiseOnly);
        }
        // Only recordings of at most 8 s are ever cut, so the copy stays small.
        if (evidence->samples.size() != job->loaded->size()) {
            job->decoded = std::make_shared<const std::vector<float>>(evidence->samples.begin(), evidence->samples.end());
        }
        // This value later decides whether segments are filtered and whether an empty decode is
        // retried.
        job->speechEvidence = evidence->hasSpeechEvidence;
    }
    decode(job, false);
}

// Decodes on the model thread. The first pass uses the possibly trimmed audio and the stored
// options; the retry uses the whole recording with relaxed options. The cancel flag is checked
// before starting and again after a successful decode.
void LocalWhisperClient::decode(const std::shared_ptr<Transcription>& job, bool retry) {
    if (job->cancelled->load()) return failTranscription(job, LocalWhisperError::cancelled);
    using Decoded = WhisperExpected<std::vector<WhisperResult>>;
    const WhisperDecodingOptions options = retry ? retryOptions(job->options) : job->options;
    const auto samples = retry ? job->loaded : job->decoded;
    // Records that the retry saw the whole recording, for the analyzed duration reported at the
    // end.
    if (retry) job->decoded = job->loaded;
    onModelThread<Decoded>(
        [engine = job->engine, samples, options, cancelled = job->cancelled] {
            return engine->transcribe(*samples, options, [cancelled] { return cancelled->load(); });
        },
        [this, job, retry](Decoded& decoded) {
            if (!isActive(job->id)) return;
            if (!decoded) {
                return failTranscription(job, isCancellation(decoded.error()) ? Result(LocalWhisperError::cancelled)
                                                                              : Result(decoded.error().toAppError()));
            }
            if (job->cancelled->load()) return failTranscription(job, LocalWhisperError::cancelled);
            job->results = std::move(*decoded);
            transcriptionDecoded(job, retry);
        });
}

// Retries once, on the whole audio, when a protected first pass with speech heard returned only
// blank text. Otherwise it flattens every result's segments, filters them when protection is on,
// trims the text and strips sound labels, and fails when nothing is left.
void LocalWhisperClient::transcriptionDecoded(const std::shared_ptr<Transcription>& job, bool wasRetry) {
    const bool heardSpeech = job->speechWasObserved || job->speechEvidence;
    if (!wasRetry && job->hallucinationProtection && heardSpeech && joinedText(job->results, QString()).trimmed().isEmpty()) {
        Log::line(QStringLiteral("LocalWhisper: protected decode returned no text despite speech evidence; retrying complete audio."));
        setStatusMessage(QStringLiteral("Whisper heard speech; retrying without silence filtering\u2026"));
        decode(job, true);
        return;
    }

    const QString joined = joinedText(job->results, QStringLiteral(" "));
    std::vector<WhisperSegment> segments;
    for (const WhisperResult& result : job->results) segments.insert(segments.end(), result.segments.begin(), result.segments.end());
    // When speech was heard, assembleSegmentText returns the joined text unchanged; suspicious
    // segments are dropped only from recordings without speech.
    QString text = job->hallucinationProtection ? assembleSegmentText(segments, joined, heardSpeech) : joined;
    text = text.trimmed();
    if (text.isEmpty()) return failTranscription(job, LocalWhisperError::emptyTranscript);
    if (!job->includeSoundDescriptions) {
        text = removeSoundDescriptions(text);
        if (text.isEmpty()) return failTranscription(job, LocalWhisperError::onlySoundDescriptions);
    }
    setStatusMessage(job->translateToEnglish ? QStringLiteral("Local Whisper English translation complete.")
                                             : QStringLiteral("Local Whisper transcription complete."));

    // Counts only segments that have text, skipping those made only of sound labels when labels
    // are being removed. The recognized span runs from the earliest start of these segments to
    // their latest end.
    LocalWhisperTranscription transcription;
    for (const WhisperSegment& segment : segments) {
        const QString trimmed = segment.text.trimmed();
        if (trimmed.isEmpty()) continue;
        if (!job->includeSoundDescriptions && removeSoundDescriptions(trimmed).isEmpty()) continue;
        ++transcription.segmentCount;
        const double start = double(segment.start);
        const double end = double(segment.end);
        transcription.recognizedStartTime = std::min(transcription.recognizedStartTime.value_or(start), start);
        transcription.recognizedEndTime = std::max(transcription.recognizedEndTime.value_or(end), end);
    }
    // A job that is no longer active gets no completion.
    if (!isActive(job->id)) return;
    transcription.text = text;
    // rawText keeps the joined decoder text as it was before segment filtering and label removal.
    transcription.rawText = joined.trimmed();
    // originalAudioDuration counts the whole recording, while analyzedAudioDuration counts only
    // what the text-producing decode saw, which is shorter after trimming.
    transcription.originalAudioDuration = double(job->loaded->size()) / LocalWhisperEngine::kSampleRate;
    transcription.analyzedAudioDuration = double(job->decoded->size()) / LocalWhisperEngine::kSampleRate;
    transcription.resultCount = int(job->results.size());
    transcription.model = job->modelId;
    transcription.usedVoiceActivityChunking = job->settings.usesVoiceActivityChunking;
    if (job->completion) job->completion(transcription);
    finishActiveTask(job->id);
}
