#pragma once

#include "platform/AppError.h"
#include "platform/AudioBuffer.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// Facts about an audio file as stored, before any conversion.
struct AudioFileInfo {
    double sampleRate = 0;
    int channelCount = 0;
    qint64 frameCount = 0;  // an estimate for compressed streams without an exact length
    double duration() const { return sampleRate > 0 ? double(frameCount) / sampleRate : 0.0; }
};

// Decoded audio: interleaved float samples in `format`.
struct AudioSamples {
    AudioFormat format;
    std::vector<float> samples;
    qint64 frameCount() const { return format.channelCount > 0 ? qint64(samples.size()) / format.channelCount : 0; }
    double duration() const { return format.sampleRate > 0 ? double(frameCount()) / format.sampleRate : 0.0; }
};

// Reads any audio (or the audio of a video) file as float samples, converted to the rate
// and channel count the caller asks for. WAV, FLAC and Ogg go through libsndfile, every
// other container through FFmpeg; rates are converted with soxr and channels are mixed
// down by averaging (or a mono source is copied to every channel).
//
// Errors use the domain "AudioFileReader": code 1 the file cannot be opened, 2 it holds no
// audio stream, 3 decoding failed part-way, 4 the read was cancelled, 5 the file claims a
// sample rate or channel count no real recording has.
class AudioFileStream {
public:
    // Opens `path`; a target of 0 keeps the file's own rate or channel count.
    static std::unique_ptr<AudioFileStream> open(const QString& path, double targetSampleRate, int targetChannels,
                                                 AppError* error = nullptr);
    virtual ~AudioFileStream() = default;

    virtual AudioFileInfo sourceInfo() const = 0;
    virtual AudioFormat outputFormat() const = 0;
    // Appends up to `maxFrames` converted frames to `out`; returns the frames appended.
    // 0 means the end of the file (or an error, see error()).
    virtual qint64 read(qint64 maxFrames, std::vector<float>& out) = 0;
    virtual std::optional<AppError> error() const = 0;
};

namespace AudioFileReader {
inline constexpr const char* kErrorDomain = "AudioFileReader";
// What a file may claim. A damaged header claiming 1 Hz turns a few kilobytes into
// gigabytes once converted to a normal rate; no recording has more than a few dozen channels.
inline constexpr double kMinSampleRate = 1000;
inline constexpr double kMaxSampleRate = 768000;
inline constexpr int kMaxChannels = 64;
// The error for a file outside those limits, or nothing when the format is sane. Inline:
// the decoder plugins check it too.
inline std::optional<AppError> formatProblem(double sampleRate, int channelCount) {
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate))
        return AppError{QString::fromLatin1(kErrorDomain), 5,
                        QStringLiteral("The audio file claims a sample rate of %1 Hz; only 1 kHz to 768 kHz can be read.")
                            .arg(sampleRate)};
    if (channelCount < 1 || channelCount > kMaxChannels)
        return AppError{QString::fromLatin1(kErrorDomain), 5,
                        QStringLiteral("The audio file claims %1 channels; only 1 to %2 can be read.")
                            .arg(channelCount)
                            .arg(kMaxChannels)};
    return std::nullopt;
}

std::optional<AudioFileInfo> probe(const QString& path, AppError* error = nullptr);
// Reads the whole file. `cancel`, when given, is checked between blocks.
std::optional<AudioSamples> read(const QString& path, double targetSampleRate, int targetChannels,
                                 AppError* error = nullptr, const std::atomic<bool>* cancel = nullptr);
// The common case of the recognisers: 16 kHz mono.
std::optional<AudioSamples> readMono16k(const QString& path, AppError* error = nullptr,
                                        const std::atomic<bool>* cancel = nullptr);
}  // namespace AudioFileReader
