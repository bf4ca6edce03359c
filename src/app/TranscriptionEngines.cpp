/*
 * Forwards each engine operation of the dictation pipeline to the matching shared client, so the
 * pipeline talks to one object that tests can replace. shared() returns an installed test instance
 * when one is set, otherwise a process-lifetime default whose virtual methods call GeminiClient,
 * MetaClient, OpenAIClient, OpenAILiveTranscriptionClient, LocalWhisperClient and
 * OfflineSpeechRecognizer. File-based and live cloud transcripts are reduced to a TextOutcome,
 * either text or an error description, before the caller's completion sees them. Translation,
 * on-device and Local Whisper completions pass through in the clients' own forms.
 */
#include "app/TranscriptionEngines.h"

#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/MetaClient.h"
#include "engines/cloud/OpenAIClient.h"
#include "engines/cloud/OpenAILiveTranscriptionClient.h"

#include <QUrl>
#include <atomic>

namespace {
// Atomic so shared() can read it on any thread while a test installs or clears a replacement; the
// pointer is not owned.
std::atomic<TranscriptionEngines*> g_testEngines{nullptr};

// Fits any client result offering isSuccess(), text() and error().errorDescription(); a failure
// carries no text, so callers test the optional.
template <typename Result>
TranscriptionEngines::TextOutcome outcomeOf(const Result& result) {
    if (result.isSuccess()) return TranscriptionEngines::TextOutcome::success(result.text());
    return TranscriptionEngines::TextOutcome::failure(result.error().errorDescription());
}
}  // namespace

TranscriptionEngines& TranscriptionEngines::shared() {
    // An installed test instance wins on every call, not only the first, so it can be swapped in
    // after the default was made.
    if (TranscriptionEngines* fake = g_testEngines.load()) return *fake;
    // The function-local static is initialised once, thread-safely, on the first call made without
    // a test instance.
    static auto* engines = new TranscriptionEngines();  // deliberately never destroyed
    return *engines;
}

void TranscriptionEngines::setSharedForTesting(TranscriptionEngines* engines) { g_testEngines = engines; }

void TranscriptionEngines::transcribeWithGemini(const QString& audioPath, const QString& apiKey, bool isSmart,
                                                TextCompletion completion) {
    // The path becomes a file URL for the client; the completion is copied into the lambda so it
    // outlives this call.
    GeminiClient::shared().transcribe(QUrl::fromLocalFile(audioPath), apiKey, isSmart,
                                      [completion](const GeminiClient::Result& result) { completion(outcomeOf(result)); });
}

void TranscriptionEngines::transcribeWithMeta(const QString& audioPath, const QString& apiKey, bool diarize,
                                              const QStringList& keywords, TextCompletion completion) {
    MetaClient::shared().transcribe(QUrl::fromLocalFile(audioPath), apiKey, diarize, keywords,
                                    [completion](const MetaClient::Result& result) { completion(outcomeOf(result)); });
}

void TranscriptionEngines::transcribeWithOpenAI(const QString& audioPath, const QString& apiKey, bool isSmart,
                                                const QStringList& customVocabulary, TextCompletion completion) {
    OpenAIClient::shared().transcribe(QUrl::fromLocalFile(audioPath), apiKey, isSmart, customVocabulary,
                                      [completion](const OpenAIClient::Result& result) { completion(outcomeOf(result)); });
}

void TranscriptionEngines::translateWithGemini(const QString& text, const QStringList& targetLanguages,
                                               const QString& apiKey, int attempt, TranslationCompletion completion) {
    // No outcome conversion here: an empty optional is the only failure signal, with no
    // description.
    GeminiClient::shared().translate(text, targetLanguages, apiKey, attempt, std::move(completion));
}

// The request goes back to the caller, who decides how long to keep it.
std::shared_ptr<OfflineSpeechRecognitionRequest> TranscriptionEngines::recognizeOnDevice(
    const QString& audioPath, OfflineSpeechRecognizer::Completion completion) {
    return OfflineSpeechRecognizer::recognize(audioPath, std::move(completion));
}

void TranscriptionEngines::transcribeWithLocalWhisper(const QString& audioPath, bool translateToEnglish,
                                                      const QStringList& customVocabulary, bool includeSoundDescriptions,
                                                      bool hallucinationProtection, bool speechObserved,
                                                      LocalWhisperClient::TranscribeCompletion completion) {
    LocalWhisperClient::shared().transcribe(audioPath, translateToEnglish, customVocabulary, includeSoundDescriptions,
                                            hallucinationProtection, speechObserved, std::move(completion));
}

void TranscriptionEngines::cancelLocalWhisper() { LocalWhisperClient::shared().cancelPreparation(); }

void TranscriptionEngines::startLiveSession(const QString& apiKey, bool isSmart, const QStringList& customVocabulary,
                                            PartialTextHandler onPartial) {
    OpenAILiveTranscriptionClient::shared().start(apiKey, isSmart, customVocabulary, std::move(onPartial));
}

// Called for each captured buffer from the audio tap thread and forwarded unchanged.
void TranscriptionEngines::appendLiveAudio(const AudioBuffer& buffer) {
    OpenAILiveTranscriptionClient::shared().appendAudio(buffer);
}

void TranscriptionEngines::finishLiveSession(TextCompletion completion) {
    // The live client's result is a variant of the transcript or an OpenAILiveTranscriptionError,
    // converted into the same TextOutcome shape the file-based engines give.
    OpenAILiveTranscriptionClient::shared().finish([completion](const OpenAILiveTranscriptionClient::Result& result) {
        if (const auto* text = std::get_if<QString>(&result)) completion(TextOutcome::success(*text));
        else completion(TextOutcome::failure(std::get<OpenAILiveTranscriptionError>(result).description()));
    });
}

void TranscriptionEngines::cancelLiveSession() { OpenAILiveTranscriptionClient::shared().cancel(); }

void TranscriptionEngines::cancelGemini() { GeminiClient::shared().cancel(); }

void TranscriptionEngines::cancelMeta() { MetaClient::shared().cancel(); }

void TranscriptionEngines::cancelOpenAI() { OpenAIClient::shared().cancel(); }
