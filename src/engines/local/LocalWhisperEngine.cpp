/*
 * Adapts the concrete WhisperEngine to the client's LocalWhisperEngine interface and builds the
 * factories that create it. The onDevice factory turns a client request (model id, progress and
 * cancellation) into engine parameters. fromModelFile loads a given path with a chosen thread
 * count instead. Both hand WhisperEngine::create's outcome to wrap, which passes errors through
 * and boxes a created engine as a shared LocalWhisperEngine.
 */
#include "engines/local/LocalWhisperEngine.h"

#include "engines/local/whisper/WhisperEngine.h"

namespace {
// The application's engine: WhisperEngine behind the client's narrow interface.
class OnDeviceWhisperEngine final : public LocalWhisperEngine {
public:
    explicit OnDeviceWhisperEngine(std::unique_ptr<WhisperEngine> engine) : m_engine(std::move(engine)) {}

    // Each query goes straight to the wrapped engine or its tokenizer.
    std::optional<int> firstSpecialToken() const override { return m_engine->tokenizer().firstSpecialToken(); }
    std::vector<int> encode(const QString& text) const override { return m_engine->tokenizer().encode(text); }
    QStringList supportedLanguageCodes() const override { return m_engine->supportedLanguageCodes(); }
    WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples,
                                                           const WhisperDecodingOptions& options,
                                                           const std::function<bool()>& isCancelled) const override {
        WhisperTranscribeCallbacks callbacks;
        // Only the cancellation check is forwarded; the other callbacks keep their defaults.
        callbacks.isCancelled = isCancelled;
        return m_engine->transcribe(samples, options, callbacks);
    }

private:
    std::unique_ptr<WhisperEngine> m_engine;
};

WhisperExpected<std::shared_ptr<LocalWhisperEngine>> wrap(WhisperExpected<std::unique_ptr<WhisperEngine>> created) {
    // The error is returned unchanged, so a cancelled code from creation still reaches
    // prepareModel as a cancellation.
    if (!created) return created.error();
    // Ownership moves from unique to shared, so the engine can be held as the client's m_engine.
    return std::shared_ptr<LocalWhisperEngine>(std::make_shared<OnDeviceWhisperEngine>(std::move(*created)));
}
}  // namespace

LocalWhisperEngineFactory LocalWhisperEngines::onDevice() {
    return [](const LocalWhisperEngineRequest& request) {
        WhisperEngineParams params;
        // Only the id is set here; fromModelFile sets a path instead.
        params.modelId = request.modelId;
        params.progress = request.progress;
        params.isCancelled = request.isCancelled;
        return wrap(WhisperEngine::create(params));
    };
}

WhisperExpected<std::shared_ptr<LocalWhisperEngine>> LocalWhisperEngines::fromModelFile(const QString& path,
                                                                                       const std::function<bool()>& isCancelled,
                                                                                       int threads) {
    WhisperEngineParams params;
    params.modelPath = path;
    params.isCancelled = isCancelled;
    params.threads = threads;
    return wrap(WhisperEngine::create(params));
}

WhisperExpected<std::vector<float>> LocalWhisperEngines::loadAudio(const QString& path) { return WhisperEngine::loadAudio(path); }
