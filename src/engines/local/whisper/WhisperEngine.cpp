/*
 * Builds an engine from a local or fetched model file, checks that the model fits the fixed mel
 * front end, and runs transcriptions against it. The model, tokenizer, mel front end and one
 * workspace live in a Context owned by the engine. transcribe() serialises callers on a mutex
 * because every transcription shares that one workspace.
 */
#include "engines/local/whisper/WhisperEngine.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperMel.h"
#include "engines/local/whisper/WhisperModelFetcher.h"
#include "engines/local/whisper/WhisperModelFile.h"
#include "platform/AudioFileReader.h"

#include <QFileInfo>
#include <mutex>

struct WhisperEngine::Context {
    QString path;
    int threads = 0;
    WhisperModel model;
    std::unique_ptr<WhisperTokenizer> tokenizer;
    std::unique_ptr<WhisperMel> mel;
    std::mutex workspaceMutex;
    std::unique_ptr<WhisperWorkspace> workspace;  // made by the first transcription
};

WhisperEngine::WhisperEngine(std::unique_ptr<Context> context) : m_context(std::move(context)) {}
WhisperEngine::~WhisperEngine() = default;

WhisperExpected<std::unique_ptr<WhisperEngine>> WhisperEngine::create(const WhisperEngineParams& params) {
    const bool fetches = params.modelPath.isEmpty();
    // With a download, progress runs from 0 to 0.9 while fetching and from 0.9 to 1.0 while
    // reading; without one, reading covers 0 to 1. For example, half the file read after a
    // download reports 0.9 + 0.1 * 0.5 = 0.95.
    const double loadShare = fetches ? 0.1 : 1.0;
    QString path = params.modelPath;
    if (fetches) {
        WhisperModelFetcher::Callbacks callbacks;
        callbacks.isCancelled = params.isCancelled;
        if (params.progress) {
            callbacks.progress = [&](qint64 received, qint64 total) {
                // A total of zero or less reports nothing, so the division never has a zero
                // divisor.
                if (total > 0) params.progress(0.9 * double(received) / double(total));
            };
        }
        auto fetched = WhisperModelFetcher::ensure(params.modelId, callbacks);
        if (!fetched) return fetched.error();
        path = *fetched;
    }

    auto model = WhisperModelFile::read(path, [&](double fraction) {
        if (params.progress) params.progress(1.0 - loadShare + loadShare * fraction);
        // Returning false stops the read, and the read's error is returned.
        return !(params.isCancelled && params.isCancelled());
    });
    if (!model) return model.error();

    auto context = std::make_unique<Context>();
    context->path = QFileInfo(path).absoluteFilePath();
    // Zero or a negative count means one thread per physical core.
    context->threads = params.threads > 0 ? params.threads : WhisperCompute::physicalCoreCount();
    context->model = std::move(*model);
    const auto& header = context->model.header;
    context->tokenizer = std::make_unique<WhisperTokenizer>(header.vocabulary, header.hparams.nVocab);
    context->mel = std::make_unique<WhisperMel>(header.melFilters, header.hparams.nMels);
    // The mel front end has a fixed FFT size and window length, so a model whose filters or audio
    // context differ cannot be fed. A timestamp token id at or beyond nVocab would fall outside
    // the logits.
    if (header.melFftBins != WhisperMel::kFftSize / 2 + 1 || header.hparams.nAudioCtx * 2 != WhisperMel::kWindowFrames ||
        context->tokenizer->timestampBegin() >= header.hparams.nVocab) {
        return WhisperError{WhisperError::Code::unsupportedModel,
                            QStringLiteral("The Whisper model %1 does not use 30 s windows of 400-point spectra.")
                                .arg(QFileInfo(path).fileName())};
    }
    return std::unique_ptr<WhisperEngine>(new WhisperEngine(std::move(context)));
}

WhisperExpected<std::vector<float>> WhisperEngine::loadAudio(const QString& path) {
    AppError error;
    auto audio = AudioFileReader::readMono16k(path, &error);
    if (!audio) {
        // The reader's own description is used when it has one.
        return WhisperError{WhisperError::Code::audioUnreadable,
                            error.description.isEmpty() ? QStringLiteral("The audio file cannot be read.") : error.description};
    }
    return std::move(audio->samples);
}

WhisperExpected<std::vector<WhisperResult>> WhisperEngine::transcribe(const std::vector<float>& samples,
                                                                      const WhisperDecodingOptions& options,
                                                                      const WhisperTranscribeCallbacks& callbacks) const {
    // The thread count is process-wide, so it is set again on each call.
    WhisperCompute::setThreadCount(m_context->threads);
    std::lock_guard lock(m_context->workspaceMutex);
    // Made on first use under the lock, then reused by every later transcription.
    if (!m_context->workspace) m_context->workspace = std::make_unique<WhisperWorkspace>(m_context->model);
    WhisperTranscriber transcriber(m_context->model, *m_context->tokenizer, *m_context->mel, *m_context->workspace);
    return transcriber.transcribe(samples, options, callbacks);
}

const WhisperTokenizer& WhisperEngine::tokenizer() const { return *m_context->tokenizer; }
QStringList WhisperEngine::supportedLanguageCodes() const { return m_context->tokenizer->languageCodes(); }
QString WhisperEngine::modelPath() const { return m_context->path; }
int WhisperEngine::threads() const { return m_context->threads; }
