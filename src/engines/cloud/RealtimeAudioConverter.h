#pragma once

#include "platform/AudioBuffer.h"
#include "platform/Resampler.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

// Turns captured buffers of one source format into the realtime service's audio: 24 kHz
// mono 16-bit signed little-endian PCM. The resampler streams across buffers (it is never
// drained), so consecutive buffers join without a seam; the converter serves one source
// format for its whole life.
class RealtimeAudioConverter {
public:
    static constexpr double kTargetSampleRate = 24000;

    // None when no converter can be made for that format.
    static std::unique_ptr<RealtimeAudioConverter> make(const AudioFormat& source);
    // The key of a source format: rate with its fractional part, channel count, sample
    // format (always 1, 32-bit float) and interleaving (always true), e.g. "48000.0-2-1-true".
    static QString sourceDescription(const AudioFormat& format);
    // Frames one buffer may yield: the exact rate ratio, rounded up, plus 64.
    static qint64 outputCapacity(double sourceSampleRate, qint64 frameCount);

    // The bytes of one buffer (at most outputCapacity frames; whatever the resampler gives
    // beyond that leads the next buffer's bytes). Empty when the buffer holds no usable audio.
    QByteArray convert(const AudioBuffer& buffer);

private:
    RealtimeAudioConverter(const AudioFormat& source, std::unique_ptr<Resampler> resampler);

    AudioFormat m_source;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_mono;
    std::vector<float> m_resampled;  // resampled frames not handed out yet, oldest first
};
