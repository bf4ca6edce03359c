#pragma once

#include "engines/local/LocalWhisperClient.h"
#include "engines/local/OfflineSpeechRecognizer.h"
#include "platform/AudioBuffer.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The engine calls of the dictation pipeline, one per client operation, forwarded to the
// shared clients. The pipeline still chooses the client by engine id; this seam only lets
// tests answer for the engines.
class TranscriptionEngines {
public:
    // A transcript, or the description of the client's error.
    struct TextOutcome {
        std::optional<QString> text;
        QString errorDescription;

        static TextOutcome success(QString value) { return {std::move(value), {}}; }
        static TextOutcome failure(QString description) { return {std::nullopt, std::move(description)}; }
    };
    using TextCompletion = std::function<void(const TextOutcome&)>;
    using TranslationCompletion = std::function<void(const std::optional<QString>&)>;
    using PartialTextHandler = std::function<void(const QString&)>;

    static TranscriptionEngines& shared();
    // Test seam: install other engines (not owned; nullptr goes back to the shared clients).
    static void setSharedForTesting(TranscriptionEngines* engines);

    virtual ~TranscriptionEngines() = default;

    // Completions run on a thread of the client's choosing.
    virtual void transcribeWithGemini(const QString& audioPath, const QString& apiKey, bool isSmart,
                                      TextCompletion completion);
    virtual void transcribeWithMeta(const QString& audioPath, const QString& apiKey, bool diarize,
                                    const QStringList& keywords, TextCompletion completion);
    virtual void transcribeWithOpenAI(const QString& audioPath, const QString& apiKey, bool isSmart,
                                      const QStringList& customVocabulary, TextCompletion completion);
    virtual void translateWithGemini(const QString& text, const QStringList& targetLanguages, const QString& apiKey,
                                     int attempt, TranslationCompletion completion);
    virtual std::shared_ptr<OfflineSpeechRecognitionRequest> recognizeOnDevice(
        const QString& audioPath, OfflineSpeechRecognizer::Completion completion);
    // The completion runs on the main thread.
    virtual void transcribeWithLocalWhisper(const QString& audioPath, bool translateToEnglish,
                                            const QStringList& customVocabulary, bool includeSoundDescriptions,
                                            bool hallucinationProtection, bool speechObserved,
                                            LocalWhisperClient::TranscribeCompletion completion);
    virtual void cancelLocalWhisper();

    virtual void startLiveSession(const QString& apiKey, bool isSmart, const QStringList& customVocabulary,
                                  PartialTextHandler onPartial);
    // Audio tap thread.
    virtual void appendLiveAudio(const AudioBuffer& buffer);
    virtual void finishLiveSession(TextCompletion completion);
    virtual void cancelLiveSession();

    virtual void cancelGemini();
    virtual void cancelMeta();
    virtual void cancelOpenAI();
};
