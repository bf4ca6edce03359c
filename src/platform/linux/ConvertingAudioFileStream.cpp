/*
 * Opens audio files as streams converted to a requested rate and channel count. open checks the
 * file, tries libsndfile first and FFmpeg only when libsndfile did not refuse the file, and checks
 * both formats before wrapping the decoder in ConvertingStream. That stream decodes blocks, mixes
 * channels, resamples, trims, and buffers the result; read drains the buffer by moving a start
 * offset. probe, read and readMono16k are all built on open.
 */
#include "platform/AudioFileReader.h"
#include "platform/Resampler.h"
#include "platform/linux/AudioDecoder.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// Decoder → channel mixer → resampler, one block at a time.
class ConvertingStream final : public AudioFileStream {
public:
    // A target rate or channel count of zero or below keeps the source's own value.
    ConvertingStream(std::unique_ptr<AudioDecoder> decoder, double targetRate, int targetChannels)
        : m_decoder(std::move(decoder)) {
        const AudioFileInfo source = m_decoder->info();
        m_output = AudioFormat{targetRate > 0 ? targetRate : source.sampleRate,
                               targetChannels > 0 ? targetChannels : source.channelCount};
        m_resampler = Resampler::create(source.sampleRate, m_output.sampleRate, m_output.channelCount);
    }

    AudioFileInfo sourceInfo() const override { return m_decoder->info(); }
    AudioFormat outputFormat() const override { return m_output; }
    std::optional<AppError> error() const override { return m_decoder->error(); }

    qint64 read(qint64 maxFrames, std::vector<float>& out) override {
        const int channels = m_output.channelCount;
        while (bufferedFrames() < maxFrames && !m_ended) {
            m_decoded.clear();
            const qint64 frames = m_decoder->read(kBlockFrames, m_decoded);
            const size_t before = m_converted.size();
            // A read of 0 or less ends the input: the resampler's held-back tail is flushed once,
            // and m_ended stops later calls from decoding again.
            if (frames <= 0) {
                m_resampler->flush(m_converted);
                m_ended = true;
            } else {
                m_inputFrames += frames;
                m_mixed.clear();
                mixChannels(m_decoded.data(), long(frames), m_decoder->info().channelCount, channels, m_mixed);
                m_resampler->process(m_mixed.data(), long(frames), m_converted);
            }
            keepWithinInputDuration(before);
        }
        // Hands out at most maxFrames, fewer once the input has ended, and 0 when everything is
        // drained.
        const qint64 frames = std::min<qint64>(maxFrames, bufferedFrames());
        const size_t values = size_t(frames) * size_t(channels);
        out.insert(out.end(), m_converted.begin() + long(m_start), m_converted.begin() + long(m_start + values));
        m_start += values;
        // A fully drained buffer is cleared; otherwise the consumed front is erased only past
        // 1,048,576 values (4 MiB of floats), so the vector is not shifted on every call.
        if (m_start == m_converted.size()) {
            m_converted.clear();
            m_start = 0;
        } else if (m_start > (1u << 20)) {
            m_converted.erase(m_converted.begin(), m_converted.begin() + long(m_start));
            m_start = 0;
        }
        return frames;
    }

private:
    static constexpr qint64 kBlockFrames = 16384;

    // The output never lasts longer than the input read so far (plus the converter's own
    // rounding), whatever the converter does with a strange ratio.
    void keepWithinInputDuration(size_t before) {
        // Example: 16384 frames read at 44100 Hz with 16000 Hz out gives ratio 0.3628 and
        // ceil(5944.3) + 16 = 5961 frames allowed in total; the frames already kept are subtracted
        // from that.
        const double ratio = m_output.sampleRate / m_decoder->info().sampleRate;
        const qint64 allowed = qint64(std::ceil(double(m_inputFrames) * ratio)) + 16 - m_outputFrames;
        const qint64 added = qint64(m_converted.size() - before) / m_output.channelCount;
        // Keeps between 0 and the remaining allowance, so once earlier passes have used it up,
        // nothing from this pass survives.
        const qint64 kept = std::clamp<qint64>(added, 0, std::max<qint64>(allowed, 0));
        m_converted.resize(before + size_t(kept) * size_t(m_output.channelCount));
        m_outputFrames += kept;
    }
    qint64 bufferedFrames() const { return qint64(m_converted.size() - m_start) / m_output.channelCount; }

    std::unique_ptr<AudioDecoder> m_decoder;
    std::unique_ptr<Resampler> m_resampler;
    AudioFormat m_output;
    std::vector<float> m_decoded, m_mixed, m_converted;
    // Index of the first value in m_converted that read has not yet returned.
    size_t m_start = 0;
    qint64 m_inputFrames = 0;
    qint64 m_outputFrames = 0;
    bool m_ended = false;
};

// Errors raised here use AudioFileReader's domain: code 1 for an unreadable file, 2 for an empty
// one, 4 for a cancelled read.
AppError readerError(int code, const QString& text) {
    return AppError{QString::fromLatin1(AudioFileReader::kErrorDomain), code, text};
}

}  // namespace

std::unique_ptr<AudioFileStream> AudioFileStream::open(const QString& path, double targetSampleRate, int targetChannels,
                                                       AppError* error) {
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        if (error) *error = readerError(1, QStringLiteral("The audio file could not be opened."));
        return nullptr;
    }
    if (file.size() == 0) {
        if (error) *error = readerError(2, QStringLiteral("The file holds no audio that can be read."));
        return nullptr;
    }
    AppError refused;
    // nullptr with an empty domain means libsndfile could not open the file, so FFmpeg tries next;
    // a filled domain means the format was refused, and that error is final.
    std::unique_ptr<AudioDecoder> decoder = openSndfileDecoder(path, &refused);
    if (!decoder && !refused.domain.isEmpty()) {
        if (error) *error = refused;
        return nullptr;
    }
    if (!decoder) decoder = openFfmpegDecoder(path, error);
    if (!decoder) return nullptr;
    const AudioFileInfo source = decoder->info();
    // Both the source format and the effective target must pass formatProblem; the first problem
    // found is reported.
    std::optional<AppError> problem = AudioFileReader::formatProblem(source.sampleRate, source.channelCount);
    if (!problem)
        problem = AudioFileReader::formatProblem(targetSampleRate > 0 ? targetSampleRate : source.sampleRate,
                                                 targetChannels > 0 ? targetChannels : source.channelCount);
    if (problem) {
        if (error) *error = *problem;
        return nullptr;
    }
    return std::make_unique<ConvertingStream>(std::move(decoder), targetSampleRate, targetChannels);
}


std::optional<AudioFileInfo> AudioFileReader::probe(const QString& path, AppError* error) {
    // A rate and channel count of zero keep the source format; only the source info is returned.
    auto stream = AudioFileStream::open(path, 0, 0, error);
    if (!stream) return std::nullopt;
    return stream->sourceInfo();
}

std::optional<AudioSamples> AudioFileReader::read(const QString& path, double targetSampleRate, int targetChannels,
                                                  AppError* error, const std::atomic<bool>* cancel) {
    auto stream = AudioFileStream::open(path, targetSampleRate, targetChannels, error);
    if (!stream) return std::nullopt;
    AudioSamples result;
    result.format = stream->outputFormat();
    const AudioFileInfo source = stream->sourceInfo();
    // A header may claim any length: reserve for at most ten minutes up front.
    if (source.sampleRate > 0 && source.frameCount > 0 && source.duration() < 600)
        result.samples.reserve(size_t(double(source.frameCount) * result.format.sampleRate / source.sampleRate + 1) *
                               size_t(result.format.channelCount));
    // The cancel flag is checked after each 65536-frame chunk, and a cancelled read discards
    // everything read so far.
    while (stream->read(65536, result.samples) > 0) {
        if (cancel && cancel->load()) {
            if (error) *error = readerError(4, QStringLiteral("Reading the audio file was cancelled."));
            return std::nullopt;
        }
    }
    // When the decoder reports an error, that error is returned instead of the samples gathered.
    if (auto failure = stream->error()) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    return result;
}

std::optional<AudioSamples> AudioFileReader::readMono16k(const QString& path, AppError* error,
                                                         const std::atomic<bool>* cancel) {
    return read(path, 16000, 1, error, cancel);
}
