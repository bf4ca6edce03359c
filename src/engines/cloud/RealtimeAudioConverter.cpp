/*
 * Converts float capture buffers to 24 kHz mono 16-bit little-endian PCM. make checks the source
 * format and builds a resampler, and convert downmixes, resamples and quantises each buffer.
 * Output beyond one buffer's cap waits in m_resampled and leads the next call's bytes.
 */
#include "engines/cloud/RealtimeAudioConverter.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kCommonFormatFloat32 = 1;
}  // namespace

RealtimeAudioConverter::RealtimeAudioConverter(const AudioFormat& source, std::unique_ptr<Resampler> resampler)
    : m_source(source), m_resampler(std::move(resampler)) {}

std::unique_ptr<RealtimeAudioConverter> RealtimeAudioConverter::make(const AudioFormat& source) {
    // Invalid formats and non-finite rates such as NaN are rejected before the resampler sees
    // them.
    if (!source.isValid() || !std::isfinite(source.sampleRate)) return nullptr;
    std::unique_ptr<Resampler> resampler = Resampler::create(source.sampleRate, kTargetSampleRate, 1);
    if (!resampler) return nullptr;
    return std::unique_ptr<RealtimeAudioConverter>(new RealtimeAudioConverter(source, std::move(resampler)));
}

QString RealtimeAudioConverter::sourceDescription(const AudioFormat& format) {
    // Whole rates keep their ".0", as the platform's description key has them.
    QString rate = QString::number(format.sampleRate, 'g', 17);
    // E.g. 48000 prints as "48000" and becomes "48000.0"; 44100.5 already has its point; a rate
    // printed with an exponent is left as it is.
    if (!rate.contains(QLatin1Char('.')) && !rate.contains(QLatin1Char('e'))) rate += QLatin1String(".0");
    return rate + QLatin1Char('-') + QString::number(format.channelCount) + QLatin1Char('-') +
           QString::number(kCommonFormatFloat32) + QLatin1String("-true");
}

qint64 RealtimeAudioConverter::outputCapacity(double sourceSampleRate, qint64 frameCount) {
    if (sourceSampleRate <= 0 || frameCount <= 0) return 0;
    // E.g. 480 frames from a 48000 Hz source: 24000 / 48000 × 480 = 240, plus 64 gives 264.
    return qint64(std::ceil(kTargetSampleRate / sourceSampleRate * double(frameCount))) + 64;
}

QByteArray RealtimeAudioConverter::convert(const AudioBuffer& buffer) {
    // A buffer of another format or with no frames yields nothing, so the caller must rebuild the
    // converter when the format changes.
    if (!(buffer.format == m_source) || buffer.frameCount <= 0) return {};
    const size_t channels = size_t(m_source.channelCount);
    const size_t frameCount = size_t(buffer.frameCount);
    // Rejects a sample vector shorter than frameCount × channels.
    if (buffer.samples.size() / channels < frameCount) return {};

    const float* input = buffer.samples.data();
    if (channels == 2) {
        // The common microphone case, kept to a loop the compiler vectorises.
        m_mono.resize(frameCount);
        for (size_t i = 0; i < frameCount; ++i) m_mono[i] = (input[2 * i] + input[2 * i + 1]) * 0.5f;
        input = m_mono.data();
    } else if (channels != 1) {
        m_mono.clear();
        mixChannels(input, buffer.frameCount, m_source.channelCount, 1, m_mono);
        input = m_mono.data();
    }
    m_resampler->process(input, buffer.frameCount, m_resampled);

    const size_t frames =
        std::min(m_resampled.size(), size_t(outputCapacity(m_source.sampleRate, buffer.frameCount)));
    if (frames == 0) return {};
    QByteArray bytes(qsizetype(frames * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    for (size_t i = 0; i < frames; ++i) {
        const float value = m_resampled[i];
        // NaN and infinities become silence; e.g. 0.5 scales to 16383.5 and rounds to 16384, and
        // -0.5 to -16384.
        const float sample = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) * 32767.0f : 0.0f;
        // Rounds half away from zero; within ±32767 after the clamp.
        const auto integer = qint16(sample >= 0 ? int(sample + 0.5f) : int(sample - 0.5f));
        qToLittleEndian<qint16>(integer, out + i * 2);
    }
    // Only handed-out frames are erased, so the remainder stays oldest first.
    if (frames == m_resampled.size()) m_resampled.clear();
    else m_resampled.erase(m_resampled.begin(), m_resampled.begin() + std::ptrdiff_t(frames));
    return bytes;
}
