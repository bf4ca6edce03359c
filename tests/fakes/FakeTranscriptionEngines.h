/*
 * Records each engine call as a `Call` in `calls`, and parks its completion in one pending slot
 * per kind until the test invokes it. Cloud transcriptions and `finishLiveSession` share
 * `pendingText`, so a second such call replaces an unanswered first one. `instantText` answers
 * only the three cloud transcriptions on the spot; translation, on-device, whisper and live
 * finishing still wait. Cancel methods only append a record and leave pending completions in
 * place.
 */
#pragma once

#include "app/TranscriptionEngines.h"

#include <QStringList>
#include <optional>

// Stands in for every transcription engine: records each call and keeps its completion
// until the test answers it (or answers at once with `instantText`).
class FakeTranscriptionEngines : public TranscriptionEngines {
public:
    struct Call {
        QString operation;  // "gemini", "meta", "openAI", "translate", "apple", "whisper", "liveStart", ...
        QString audioPath = {};
        QString apiKey = {};
        // For example, `gemini` and `openAI` store `isSmart`, `meta` stores `diarize`, and
        // `whisper` stores `speechObserved`; calls without such a flag leave it false.
        bool flag = false;     // isSmart / diarize / speech observed, as the operation has it
        QStringList list = {};  // vocabulary, keywords or target languages
    };

    QList<Call> calls;
    TextCompletion pendingText;
    TranslationCompletion pendingTranslation;
    OfflineSpeechRecognizer::Completion pendingOfflineSpeech;
    // A new request is made on each `recognizeOnDevice` and handed back to the caller, so the test
    // holds the same object the code under test got.
    std::shared_ptr<OfflineSpeechRecognitionRequest> offlineSpeechRequest;
    LocalWhisperClient::TranscribeCompletion pendingWhisper;
    // When set, cloud transcriptions answer with this text at once.
    std::optional<QString> instantText;

    // Gives the names in call order; for example, a Gemini transcription then its cancel gives
    // "gemini", "cancelGemini".
    QStringList operations() const {
        QStringList names;
        for (const Call& call : calls) names << call.operation;
        return names;
    }

    void transcribeWithGemini(const QString& path, const QString& key, bool isSmart, TextCompletion completion) override {
        record({QStringLiteral("gemini"), path, key, isSmart, {}}, std::move(completion));
    }
    void transcribeWithMeta(const QString& path, const QString& key, bool diarize, const QStringList& keywords,
                            TextCompletion completion) override {
        record({QStringLiteral("meta"), path, key, diarize, keywords}, std::move(completion));
    }
    void transcribeWithOpenAI(const QString& path, const QString& key, bool isSmart, const QStringList& vocabulary,
                              TextCompletion completion) override {
        record({QStringLiteral("openAI"), path, key, isSmart, vocabulary}, std::move(completion));
    }
    void translateWithGemini(const QString& text, const QStringList& languages, const QString& key, int,
                             TranslationCompletion completion) override {
        // For translation, the text to translate goes in `audioPath`, and the unnamed int is not
        // recorded.
        calls.append({QStringLiteral("translate"), text, key, false, languages});
        pendingTranslation = std::move(completion);
    }
    std::shared_ptr<OfflineSpeechRecognitionRequest> recognizeOnDevice(const QString& path,
                                                                       OfflineSpeechRecognizer::Completion completion) override {
        calls.append({QStringLiteral("apple"), path, {}, false, {}});
        pendingOfflineSpeech = std::move(completion);
        offlineSpeechRequest = std::make_shared<OfflineSpeechRecognitionRequest>();
        return offlineSpeechRequest;
    }
    void transcribeWithLocalWhisper(const QString& path, bool translate, const QStringList& vocabulary, bool, bool,
                                    bool speechObserved, LocalWhisperClient::TranscribeCompletion completion) override {
        // Only `speechObserved` is kept; `translate` and the two unnamed flags are dropped, so
        // tests cannot tell those variants apart from `calls`.
        calls.append({QStringLiteral("whisper"), path, {}, speechObserved, vocabulary});
        Q_UNUSED(translate);
        pendingWhisper = std::move(completion);
    }
    // Records the cancel only; `pendingWhisper` still holds its completion, so a test can still
    // answer after a cancel.
    void cancelLocalWhisper() override { calls.append({QStringLiteral("cancelWhisper")}); }
    void startLiveSession(const QString& key, bool isSmart, const QStringList& vocabulary, PartialTextHandler) override {
        calls.append({QStringLiteral("liveStart"), {}, key, isSmart, vocabulary});
    }
    // Appended audio leaves no `Call`, so `operations()` lists live starts and finishes but never
    // the audio in between.
    void appendLiveAudio(const AudioBuffer&) override {}
    void finishLiveSession(TextCompletion completion) override {
        calls.append({QStringLiteral("liveFinish")});
        pendingText = std::move(completion);
    }
    void cancelLiveSession() override { calls.append({QStringLiteral("liveCancel")}); }
    void cancelGemini() override { calls.append({QStringLiteral("cancelGemini")}); }
    void cancelMeta() override { calls.append({QStringLiteral("cancelMeta")}); }
    void cancelOpenAI() override { calls.append({QStringLiteral("cancelOpenAI")}); }

private:
    // With `instantText` set, the completion runs synchronously inside the transcribe call, before
    // it returns, and `pendingText` keeps whatever it held.
    void record(Call call, TextCompletion completion) {
        calls.append(std::move(call));
        if (instantText) completion(TextOutcome::success(*instantText));
        else pendingText = std::move(completion);
    }
};
