// WAV files through libsndfile: 32-bit float, the header rewritten after every write so the
// file is complete on disk at every moment (a killed process leaves a readable recording).
#include "platform/AudioFileWriter.h"

#include <sndfile.h>

namespace {

const QString kDomain = QStringLiteral("libsndfile");

class SndfileAudioFileWriter final : public AudioFileWriter {
public:
    SndfileAudioFileWriter(SNDFILE* file, const AudioFormat& format) : m_file(file), m_format(format) {}
    ~SndfileAudioFileWriter() override { sf_close(m_file); }

    bool write(const AudioBuffer& buffer, AppError* error) override {
        // An empty buffer writes nothing and counts as success.
        if (buffer.frameCount <= 0) return true;
        // The buffer must hold frameCount interleaved samples per channel in the file's channel
        // count: 480 stereo frames need 960 samples. A larger buffer is accepted, and its extra
        // samples are not written.
        if (buffer.format.channelCount != m_format.channelCount ||
            buffer.samples.size() < size_t(buffer.frameCount) * size_t(m_format.channelCount)) {
            if (error) *error = AppError{kDomain, SF_ERR_UNSUPPORTED_ENCODING,
                                         QStringLiteral("The audio buffer does not match the file's format.")};
            return false;
        }
        const sf_count_t written = sf_writef_float(m_file, buffer.samples.data(), buffer.frameCount);
        // A short write is a failure; sf_error says why, and when it reports no error the message
        // is "Short write."
        if (written == buffer.frameCount) return true;
        if (error) {
            const int code = sf_error(m_file);
            *error = AppError{kDomain, code, QString::fromUtf8(code != 0 ? sf_strerror(m_file) : "Short write.")};
        }
        return false;
    }

    AudioFormat format() const override { return m_format; }

private:
    SNDFILE* m_file;
    AudioFormat m_format;
};

}  // namespace

std::unique_ptr<AudioFileWriter> createPlatformAudioFileWriter(const QString& path, const AudioFormat& format,
                                                               AppError* error) {
    SF_INFO info{};
    info.samplerate = int(format.sampleRate);
    info.channels = format.channelCount;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The format is checked before opening, so an invalid or unsupported rate or channel count
    // never creates a file.
    if (!format.isValid() || !sf_format_check(&info)) {
        if (error) *error = AppError{kDomain, SF_ERR_UNRECOGNISED_FORMAT, QStringLiteral("Unsupported audio format.")};
        return nullptr;
    }
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file) {
        // With a null handle, libsndfile reports the error of the last failed open.
        if (error) *error = AppError{kDomain, sf_error(nullptr), QString::fromUtf8(sf_strerror(nullptr))};
        return nullptr;
    }
    // The float PEAK chunk would need its own updates; the data chunk's size is what matters.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::make_unique<SndfileAudioFileWriter>(file, format);
}

std::optional<AudioFileInfo> AudioFileInfo::read(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    // Only the header is read: a file that opens gives its frame count, rate and channels, and one
    // that does not gives nullopt. The handle is closed at once.
    if (!file) return std::nullopt;
    sf_close(file);
    return AudioFileInfo{qint64(info.frames), double(info.samplerate), info.channels};
}
