#pragma once

#include "platform/AppError.h"
#include "platform/AudioBuffer.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// A WAV file being written: float32 samples in the format of the captured audio. The
// header is kept current while writing, so a process that dies mid-recording leaves a
// file that ordinary readers open with every frame written so far. Closed on destruction.
class AudioFileWriter {
public:
    using Factory = std::function<std::unique_ptr<AudioFileWriter>(const QString& path, const AudioFormat& format,
                                                                    AppError* error)>;
    virtual ~AudioFileWriter() = default;

    // Creates (or truncates) the file; nullptr with `error` filled when that fails.
    static std::unique_ptr<AudioFileWriter> create(const QString& path, const AudioFormat& format, AppError* error);
    // Test seam: replaces create() (pass {} to go back to the real backend).
    static void setFactoryForTesting(Factory factory);

    // Appends every frame of the buffer; false with `error` filled when the write fails.
    virtual bool write(const AudioBuffer& buffer, AppError* error) = 0;
    virtual AudioFormat format() const = 0;
};

// Facts about an existing audio file, read from its header.
struct AudioFileInfo {
    qint64 frames = 0;
    double sampleRate = 0;
    int channelCount = 0;

    // Nothing when the file is missing or no audio file.
    static std::optional<AudioFileInfo> read(const QString& path);
};

// The backend behind AudioFileWriter::create() on this platform.
std::unique_ptr<AudioFileWriter> createPlatformAudioFileWriter(const QString& path, const AudioFormat& format,
                                                               AppError* error);
