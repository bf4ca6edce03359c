/*
 * Wraps a libsndfile handle as an AudioDecoder. openSndfileDecoder opens the file, refuses rates
 * and channel counts that AudioFileReader::formatProblem names, and passes the open handle to the
 * decoder, which closes it when destroyed. Reads append interleaved float frames to the caller's
 * vector.
 */
#include "platform/linux/AudioDecoder.h"

#include <sndfile.h>

namespace {

class SndfileAudioDecoder final : public AudioDecoder {
public:
    SndfileAudioDecoder(SNDFILE* file, const SF_INFO& info) : m_file(file), m_info(info) {}
    ~SndfileAudioDecoder() override { sf_close(m_file); }

    AudioFileInfo info() const override { return {double(m_info.samplerate), m_info.channels, m_info.frames}; }

    qint64 read(qint64 maxFrames, std::vector<float>& out) override {
        if (maxFrames <= 0) return 0;
        const size_t start = out.size();
        // Room for maxFrames frames is made first, then cut to what was read: with 2 channels,
        // 1024 frames asked and 300 read, 600 new samples stay after start.
        out.resize(start + size_t(maxFrames) * size_t(m_info.channels));
        const sf_count_t frames = sf_readf_float(m_file, out.data() + start, maxFrames);
        out.resize(start + size_t(frames > 0 ? frames : 0) * size_t(m_info.channels));
        // Only the first error is kept, and a short read at the end of the file, with no error
        // set, records nothing.
        if (frames < maxFrames && sf_error(m_file) != SF_ERR_NO_ERROR && !m_error)
            m_error = AppError{QString::fromLatin1(AudioFileReader::kErrorDomain), 3,
                               QStringLiteral("The audio file could not be decoded completely.")};
        return frames > 0 ? frames : 0;
    }

    std::optional<AppError> error() const override { return m_error; }

private:
    SNDFILE* m_file;
    SF_INFO m_info;
    std::optional<AppError> m_error;
};

}  // namespace

std::unique_ptr<AudioDecoder> openSndfileDecoder(const QString& path, AppError* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file) return nullptr;
    if (auto problem = AudioFileReader::formatProblem(info.samplerate, info.channels)) {
        sf_close(file);
        if (error) *error = *problem;
        return nullptr;
    }
    // Clipping off: float reads of integer files keep their full range.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return std::make_unique<SndfileAudioDecoder>(file, info);
}
