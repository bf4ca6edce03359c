#pragma once

#include "platform/SpeechRecognizer.h"

#include <atomic>

// A speech recognizer whose results the test hands in itself, on the thread and at the
// moment it chooses: for the orderings a real decoder cannot be made to produce on cue.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    class Task final : public SpeechRecognitionTask {
    public:
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
        std::atomic<bool> cancelled{false};
    };

    bool available = true;
    bool onDevice = true;
    // What the last recognizeFile() received.
    QString lastPath;
    SpeechRequestOptions lastOptions;
    ResultHandler handler;
    std::shared_ptr<Task> lastTask;
    std::atomic<int> fileRequests{0};  // counted last: the fields above are set when it changes

    QLocale locale() const override { return QLocale(); }
    bool isAvailable() const override { return available; }
    bool supportsOnDeviceRecognition() const override { return onDevice; }
    std::shared_ptr<SpeechAudioBufferRequest> makeBufferRequest() override { return nullptr; }
    std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioBufferRequest>, ResultHandler) override {
        return std::make_shared<Task>();
    }
    std::shared_ptr<SpeechRecognitionTask> recognizeFile(const QString& path, const SpeechRequestOptions& options,
                                                         ResultHandler resultHandler) override {
        lastPath = path;
        lastOptions = options;
        handler = std::move(resultHandler);
        lastTask = std::make_shared<Task>();
        ++fileRequests;
        return lastTask;
    }

    // Hands a result to the handler as the recognizer would.
    void send(const QString& text, bool isFinal, double start = 0, double end = 1) {
        SpeechRecognitionResult result;
        result.formattedString = text;
        result.isFinal = isFinal;
        if (!text.isEmpty()) result.segments.push_back({text, start, end - start, 1});
        handler(result, std::nullopt);
    }
    void fail(const AppError& error) { handler(std::nullopt, error); }
};
