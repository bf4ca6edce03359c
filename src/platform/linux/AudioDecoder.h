#pragma once

#include "platform/AudioFileReader.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// A file decoder that yields interleaved float frames in the file's own rate and channels.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual AudioFileInfo info() const = 0;
    // Appends up to `maxFrames` frames to `out`; returns the frames appended, 0 at the end.
    virtual qint64 read(qint64 maxFrames, std::vector<float>& out) = 0;
    virtual std::optional<AppError> error() const = 0;
};

// libsndfile (WAV, FLAC, Ogg and the other formats it knows); nullptr when it can't open the
// file. A file it opens but whose format is out of bounds is refused with `error` set: it
// must not be handed on to another decoder.
std::unique_ptr<AudioDecoder> openSndfileDecoder(const QString& path, AppError* error);
// FFmpeg (every other container, video files included); nullptr plus `error` when it fails.
// FFmpeg lives in a plugin next to the core library, loaded on the first call: without the
// plugin every such file fails with error code 2.
std::unique_ptr<AudioDecoder> openFfmpegDecoder(const QString& path, AppError* error);
// Test seam: load the FFmpeg plugin from `path` instead (an empty path restores the default).
void setFfmpegPluginPathForTesting(const QString& path);
