#pragma once

#include "engines/local/whisper/WhisperDecodingOptions.h"
#include "engines/local/whisper/WhisperError.h"
#include "engines/local/whisper/WhisperResult.h"
#include "engines/local/whisper/WhisperTokenizer.h"
#include "engines/local/whisper/WhisperTranscriber.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

struct WhisperEngineParams {
    QString modelId = QStringLiteral("base");  // fetched once into the engine's cache
    QString modelPath;  // a model file to load instead; no cache, no download, no checksum
    int threads = 0;    // 0: the machine's physical cores
    std::function<void(double fraction)> progress;  // download (first 90 %) then loading
    std::function<bool()> isCancelled;
};

// On-device Whisper speech recognition: one loaded model, its tokenizer and the transcribe
// call. Creating an engine may download the model; it blocks, so call it off the main
// thread. The first transcription makes one window's working buffers, which the engine keeps
// for the next ones; destroying the engine frees them and the model. transcribe() may run on
// any one thread at a time per engine.
class WhisperEngine {
public:
    static constexpr int kSampleRate = 16000;

    static WhisperExpected<std::unique_ptr<WhisperEngine>> create(const WhisperEngineParams& params = {});
    ~WhisperEngine();

    // Any audio or video file as mono samples at kSampleRate.
    static WhisperExpected<std::vector<float>> loadAudio(const QString& path);

    WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples,
                                                           const WhisperDecodingOptions& options = {},
                                                           const WhisperTranscribeCallbacks& callbacks = {}) const;

    const WhisperTokenizer& tokenizer() const;
    QStringList supportedLanguageCodes() const;
    QString modelPath() const;
    int threads() const;

    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

private:
    struct Context;
    explicit WhisperEngine(std::unique_ptr<Context> context);
    std::unique_ptr<Context> m_context;
};
