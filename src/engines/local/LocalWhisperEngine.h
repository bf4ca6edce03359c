#pragma once

#include "engines/local/whisper/WhisperDecodingOptions.h"
#include "engines/local/whisper/WhisperError.h"
#include "engines/local/whisper/WhisperResult.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the local Whisper client needs of a loaded engine. The application's engine wraps
// WhisperEngine; tests put a scripted one in its place where they need a chosen result.
// transcribe() blocks and is only ever called from the client's model thread.
class LocalWhisperEngine {
public:
    static constexpr int kSampleRate = 16000;

    virtual ~LocalWhisperEngine() = default;

    // The tokenizer's encoding and the id of its first special token; none without a tokenizer.
    virtual std::optional<int> firstSpecialToken() const = 0;
    virtual std::vector<int> encode(const QString& text) const = 0;
    virtual QStringList supportedLanguageCodes() const = 0;
    // Stops within one decoder step once `isCancelled` answers true.
    virtual WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples,
                                                                   const WhisperDecodingOptions& options,
                                                                   const std::function<bool()>& isCancelled) const = 0;
};

struct LocalWhisperEngineRequest {
    QString modelId;                                // "base" or "small"
    std::function<void(double fraction)> progress;  // download (first 90 %) then loading; model thread
    std::function<bool()> isCancelled;
};

// Creates a ready engine, fetching the model into the engine's cache first when needed.
// Blocks; runs on the model thread.
using LocalWhisperEngineFactory =
    std::function<WhisperExpected<std::shared_ptr<LocalWhisperEngine>>(const LocalWhisperEngineRequest& request)>;

namespace LocalWhisperEngines {
// The application's factory: the on-device engine with every option at its defaults.
LocalWhisperEngineFactory onDevice();
// An engine over a model file already on disk (no cache, download or checksum).
WhisperExpected<std::shared_ptr<LocalWhisperEngine>> fromModelFile(const QString& path,
                                                                   const std::function<bool()>& isCancelled = {},
                                                                   int threads = 0);
// Any audio or video file as mono samples at the engine's sample rate.
WhisperExpected<std::vector<float>> loadAudio(const QString& path);
}  // namespace LocalWhisperEngines
