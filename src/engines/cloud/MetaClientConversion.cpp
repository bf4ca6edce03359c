// The upload form of a recording for Meta: 16 kHz mono 16-bit WAV, written block by block
// so that memory stays bounded whatever the length of the recording.
#include "engines/cloud/MetaClient.h"

#include "platform/AudioFileReader.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <sndfile.h>

namespace {
// The rate asked of the reader and written into the WAV header, also compared against what the
// reader reports.
constexpr double kUploadSampleRate = 16000;
constexpr const char* kWriterErrorDomain = "AudioFileWriter";

// Closes the output and removes it unless the conversion succeeded.
class UploadFile {
public:
    // The destructor's removal covers every early return in convertToUploadWAV; only a successful
    // finish marks the file to keep.
    explicit UploadFile(QString path) : m_path(std::move(path)) {}
    ~UploadFile() {
        close();
        if (!m_kept) QFile::remove(m_path);
    }
    bool open(AppError* error) {
        // The zeroed SF_INFO is filled with rate, channel count and format, which libsndfile
        // requires for write mode.
        SF_INFO info{};
        info.samplerate = int(kUploadSampleRate);
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        m_file = sf_open(QFile::encodeName(m_path).constData(), SFM_WRITE, &info);
        if (!m_file) {
            *error = AppError{QString::fromLatin1(kWriterErrorDomain), 1,
                              QStringLiteral("The converted audio file could not be created.")};
            return false;
        }
        // Samples at full scale must clip, not wrap around.
        sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    bool write(const std::vector<float>& samples, AppError* error) {
        const sf_count_t frames = sf_count_t(samples.size());
        // A short write counts as failure: e.g. 8192 frames asked and 8000 written gives error
        // code 2.
        if (sf_writef_float(m_file, samples.data(), frames) == frames) return true;
        *error = AppError{QString::fromLatin1(kWriterErrorDomain), 2,
                          QStringLiteral("The converted audio could not be written.")};
        return false;
    }
    bool finish(AppError* error) {
        // Even when closing fails the handle is dropped so the destructor does not close it again,
        // and m_kept stays false so the partial file is removed.
        if (m_file && sf_close(m_file) != 0) {
            m_file = nullptr;
            *error = AppError{QString::fromLatin1(kWriterErrorDomain), 3,
                              QStringLiteral("The converted audio file could not be completed.")};
            return false;
        }
        m_file = nullptr;
        m_kept = true;
        return true;
    }
    const QString& path() const { return m_path; }

private:
    void close() {
        if (m_file) sf_close(m_file);
        m_file = nullptr;
    }
    QString m_path;
    SNDFILE* m_file = nullptr;
    bool m_kept = false;
};
}  // namespace

MetaClient::Conversion MetaClient::convertToUploadWAV(const QUrl& audioURL) {
    AppError error;
    // The reader is asked for 16 kHz mono directly; the check below confirms it delivers exactly
    // that format.
    std::unique_ptr<AudioFileStream> input = AudioFileStream::open(audioURL.toLocalFile(), kUploadSampleRate, 1, &error);
    if (!input) return error;
    if (input->outputFormat().sampleRate != kUploadSampleRate || input->outputFormat().channelCount != 1)
        return MetaError::audioConversionFailed(
            QStringLiteral("The microphone format could not be converted to 16 kHz mono PCM."));

    UploadFile output(QDir(Paths::temporary())
                          .filePath(QStringLiteral("murmelo-meta-") +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav")));
    if (!output.open(&error)) return error;

    std::vector<float> block;
    block.reserve(kConversionBlockFrames);
    for (;;) {
        block.clear();
        // Each pass reads up to 8192 mono frames into the reused buffer; the read error is checked
        // before the frame count so a failed read is not taken for the end of the file.
        const qint64 frames = input->read(kConversionBlockFrames, block);
        if (const auto readError = input->error()) return *readError;
        if (frames <= 0) break;
        if (!output.write(block, &error)) return error;
    }
    // The path is returned only after finish succeeds, so a file that could not be completed is
    // never uploaded.
    if (!output.finish(&error)) return error;
    Log::line(QStringLiteral(" MetaClient: Prepared 16 kHz mono 16-bit PCM WAV for upload."));
    return QUrl::fromLocalFile(output.path());
}
