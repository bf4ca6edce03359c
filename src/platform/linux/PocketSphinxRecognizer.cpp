/*
 * Each request runs PocketSphinx recognition on its own detached thread. decodeFile reads an audio
 * file and decodeBuffers drains a buffer request that the audio tap fills; both feed a
 * DecodingSession. The session takes a decoder from the shared pool, sends partial results through
 * PocketSphinxTaskState, and delivers the final result or error from its destructor, after the
 * decoder has gone back. Cancellation is checked between blocks, and a cancelled run delivers
 * nothing more. The threads hold the pool and the state by shared_ptr, so both outlive the
 * recognizer.
 */
#include "platform/linux/PocketSphinxRecognizer.h"

#include "platform/AudioFileReader.h"
#include "platform/Log.h"
#include "platform/Resampler.h"
#include "platform/linux/PocketSphinxBufferRequest.h"
#include "platform/linux/PocketSphinxDecoderPool.h"
#include "platform/linux/PocketSphinxTask.h"

#include <thread>

namespace {

// Partial results are reported at most this often (in audio time): asking the search for
// its hypothesis costs time, and the reader cannot follow faster updates anyway.
constexpr double kPartialIntervalSeconds = 0.5;
// At 16 kHz mono this is about 0.51 s of audio per read.
constexpr qint64 kFileBlockFrames = 8192;

// Feeds one decoder and reports partial results when the hypothesis has changed.
class DecodingSession {
public:
    DecodingSession(std::shared_ptr<PocketSphinxDecoderPool> pool, std::shared_ptr<PocketSphinxTaskState> state,
                    const SpeechRequestOptions& options)
        : m_pool(std::move(pool)), m_state(std::move(state)), m_reportsPartials(options.shouldReportPartialResults) {
        QString message;
        m_decoder = m_pool->acquire(&message);
        // On failure isReady() is false. The destructor then hands a null decoder to release(),
        // which ignores it, and with m_last empty nothing more is delivered.
        if (!m_decoder) {
            m_state->deliver(std::nullopt, AppError{PocketSphinxRecognizer::kErrorDomain, 1, message});
            return;
        }
        m_decoder->setAddsPunctuation(options.addsPunctuation);
        // Adding words to the search makes searchWasExtended() true, so release() will not keep
        // this decoder.
        m_decoder->useVocabulary(options.contextualStrings);
        m_decoder->begin();
    }
    // The decoder goes back to its pool, or with the pool's last user is freed, before the
    // last result is delivered: once the caller has it, the recognition holds no memory.
    ~DecodingSession() {
        m_pool->release(std::move(m_decoder));
        m_pool.reset();
        if (m_last) m_state->deliver(m_last->first, m_last->second);
    }

    bool isReady() const { return m_decoder != nullptr; }

    void process(const std::vector<float>& samples) {
        if (samples.empty()) return;
        m_decoder->process(samples.data(), samples.size());
        // For example, with the last partial at 0.5 s and 0.9 s processed, 0.4 < 0.5 and no
        // partial is made; at 1.02 s one is asked for. The time is recorded even when the text
        // turns out unchanged.
        if (!m_reportsPartials || m_decoder->processedSeconds() - m_lastPartialAt < kPartialIntervalSeconds) return;
        m_lastPartialAt = m_decoder->processedSeconds();
        SpeechRecognitionResult partial = m_decoder->result(false);
        if (partial.formattedString == m_lastPartialText) return;
        m_lastPartialText = partial.formattedString;
        m_state->deliver(partial, std::nullopt);
    }

    void finish(const std::optional<AppError>& error) {
        m_decoder->end();
        if (error) {
            // What was heard before the failure still reaches the caller as a partial result.
            SpeechRecognitionResult partial = m_decoder->result(false);
            if (m_reportsPartials && !partial.formattedString.isEmpty() && partial.formattedString != m_lastPartialText)
                m_state->deliver(partial, std::nullopt);
            // An error leaves no final result; only the error is delivered.
            m_last.emplace(std::nullopt, error);
        } else {
            m_last.emplace(m_decoder->result(true), std::nullopt);
        }
    }

private:
    std::shared_ptr<PocketSphinxDecoderPool> m_pool;
    std::shared_ptr<PocketSphinxTaskState> m_state;
    std::unique_ptr<PocketSphinxDecoder> m_decoder;
    bool m_reportsPartials;
    double m_lastPartialAt = 0;
    QString m_lastPartialText;
    // The final result or the error, delivered as the session ends.
    std::optional<std::pair<std::optional<SpeechRecognitionResult>, std::optional<AppError>>> m_last;
};

void decodeFile(const QString& path, const SpeechRequestOptions& options, std::shared_ptr<PocketSphinxDecoderPool> pool,
                std::shared_ptr<PocketSphinxTaskState> state) {
    AppError openError;
    std::unique_ptr<AudioFileStream> stream =
        AudioFileStream::open(path, PocketSphinxDecoder::kSampleRate, 1, &openError);
    if (!stream) {
        state->deliver(std::nullopt, openError);
        return;
    }
    DecodingSession session(std::move(pool), state, options);
    if (!session.isReady()) return;
    std::vector<float> block;
    while (!state->isCancelled()) {
        block.clear();
        // A read of zero or fewer frames ends the loop, whether at the end of the file or on a
        // failure; stream->error() then tells which.
        if (stream->read(kFileBlockFrames, block) <= 0) break;
        session.process(block);
    }
    // Leaving without finish() keeps m_last empty, so the session's destructor delivers nothing.
    if (state->isCancelled()) return;
    session.finish(stream->error());
}

void decodeBuffers(std::shared_ptr<PocketSphinxBufferRequest> request, std::shared_ptr<PocketSphinxDecoderPool> pool,
                   std::shared_ptr<PocketSphinxTaskState> state) {
    // However the thread ends, the tap's later buffers are no longer kept.
    const std::unique_ptr<PocketSphinxBufferRequest, void (*)(PocketSphinxBufferRequest*)> closeOnExit(
        request.get(), [](PocketSphinxBufferRequest* r) { r->close(); });
    // Declared after closeOnExit, the session is destroyed before it: the final result is
    // delivered first and the request is closed after.
    DecodingSession session(std::move(pool), state, request->options);
    if (!session.isReady()) return;
    std::unique_ptr<Resampler> resampler;
    // Starts as a default format, so the first buffer whose format differs from it creates the
    // resampler.
    AudioFormat format;
    std::vector<float> mono, converted;
    // Samples still held inside the resampler are flushed into the decoder before the resampler is
    // replaced or the stream ends.
    const auto drainResampler = [&] {
        if (!resampler) return;
        converted.clear();
        resampler->flush(converted);
        session.process(converted);
    };

    for (;;) {
        // The stop predicate lets a cancellation end the wait even with nothing queued.
        PocketSphinxBufferRequest::Batch batch = request->take([&] { return state->isCancelled(); });
        // Cancellation wins over any audio already taken.
        if (state->isCancelled()) return;
        for (const AudioBuffer& buffer : batch.buffers) {
            if (buffer.format != format) {
                // The device or its format changed: finish the old stream, start a new one.
                drainResampler();
                format = buffer.format;
                resampler = Resampler::create(format.sampleRate, PocketSphinxDecoder::kSampleRate, 1);
            }
            // When no resampler could be made for this format, its buffers are skipped until the
            // format changes.
            if (!resampler) continue;
            mono.clear();
            // Down-mixes the block to one channel before resampling.
            mixChannels(buffer.samples.data(), buffer.frameCount, format.channelCount, 1, mono);
            converted.clear();
            resampler->process(mono.data(), buffer.frameCount, converted);
            session.process(converted);
            if (state->isCancelled()) return;
        }
        // append() refuses blocks once the end is marked, so a batch that says ended holds the
        // last of the audio.
        if (batch.ended) {
            drainResampler();
            if (request->droppedBuffers() > 0)
                Log::line(QStringLiteral("PocketSphinx: the decoder fell behind; %1 captured blocks were not recognized")
                              .arg(request->droppedBuffers()));
            session.finish(std::nullopt);
            return;
        }
    }
}

}  // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(const QLocale& locale, const PocketSphinxModel& model)
    : m_locale(locale), m_pool(std::make_shared<PocketSphinxDecoderPool>(model)) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

std::shared_ptr<PocketSphinxRecognizer> PocketSphinxRecognizer::forLocale(const QLocale& locale) {
    const std::optional<PocketSphinxModel> model = PocketSphinxModel::forLocale(locale);
    // Without an installed model the locale has no recognizer.
    if (!model) return nullptr;
    return std::make_shared<PocketSphinxRecognizer>(locale, *model);
}

std::shared_ptr<SpeechAudioBufferRequest> PocketSphinxRecognizer::makeBufferRequest() {
    return std::make_shared<PocketSphinxBufferRequest>();
}

std::shared_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognize(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                                         ResultHandler handler) {
    auto state = std::make_shared<PocketSphinxTaskState>(std::move(handler));
    auto bufferRequest = std::dynamic_pointer_cast<PocketSphinxBufferRequest>(request);
    // Only this backend's request type, claimed once, can be recognized; otherwise the returned
    // task has already delivered the error.
    if (!bufferRequest || !bufferRequest->claim()) {
        state->deliver(std::nullopt, AppError{kErrorDomain, 2, QStringLiteral("The recognition request cannot be used.")});
        return std::make_shared<PocketSphinxTask>(state);
    }
    // Lets the state wake a waiting take() so its stop predicate is checked again. The weak
    // reference keeps the state from owning the request.
    state->setWakeUp([weakRequest = std::weak_ptr<PocketSphinxBufferRequest>(bufferRequest)] {
        if (auto request = weakRequest.lock()) request->wakeUp();
    });
    // The detached thread keeps its own shared copies of the request, pool and state.
    std::thread(decodeBuffers, bufferRequest, m_pool, state).detach();
    return std::make_shared<PocketSphinxTask>(state);
}

std::shared_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognizeFile(const QString& path,
                                                                             const SpeechRequestOptions& options,
                                                                             ResultHandler handler) {
    auto state = std::make_shared<PocketSphinxTaskState>(std::move(handler));
    // The path and options are copied into the thread, so the caller's may go away.
    std::thread(decodeFile, path, options, m_pool, state).detach();
    return std::make_shared<PocketSphinxTask>(state);
}

// PocketSphinx is the on-device backend: a locale has a recognizer when a PocketSphinx
// model for its language is installed.
std::shared_ptr<SpeechRecognizer> createPlatformSpeechRecognizer(const QLocale& locale) {
    return PocketSphinxRecognizer::forLocale(locale);
}
