// Damaged and hostile audio files: each gives a clear error or the audio that is really
// there, within bounded memory, never a crash.
#include "ToneEnergy.h"
#include "platform/AudioFileReader.h"
#include "platform/Resampler.h"
#include "support/MemoryLimit.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr std::size_t kMemoryAllowance = std::size_t(384) << 20;

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One channel of interleaved audio between two times.
std::vector<float> channel(const AudioSamples& audio, int index, double from, double to) {
    std::vector<float> result;
    const int channels = audio.format.channelCount;
    const qint64 first = qint64(from * audio.format.sampleRate), last = qint64(to * audio.format.sampleRate);
    for (qint64 frame = first; frame < std::min(last, audio.frameCount()); ++frame)
        result.push_back(audio.samples[size_t(frame * channels + index)]);
    return result;
}

void putLe32(QByteArray& bytes, qsizetype at, quint32 value) { qToLittleEndian(value, bytes.data() + at); }
void putLe16(QByteArray& bytes, qsizetype at, quint16 value) { qToLittleEndian(value, bytes.data() + at); }

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class DamagedAudioFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // An ADTS AAC file whose parts have different layouts or rates, as a stream that was
    // cut together or switched encoder settings part-way has.
    QString joined(const QString& name, const QStringList& firstFormat, const QStringList& secondFormat) {
        const QString first = path(name + QStringLiteral("-1.aac")), second = path(name + QStringLiteral("-2.aac"));
        const QString result = path(name + QStringLiteral(".aac"));
        EXPECT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"} + firstFormat +
                           QStringList{"-c:a", "aac", first}));
        EXPECT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=660:duration=1"} + secondFormat +
                           QStringList{"-c:a", "aac", second}));
        EXPECT_TRUE(ffmpeg({"-i", QStringLiteral("concat:%1|%2").arg(first, second), "-c", "copy", "-f", "adts", result}));
        return result;
    }
};

// A stream whose layout or rate changes part-way keeps its speed and every channel: the
// second part is converted to the layout and rate the stream started with.
TEST_F(DamagedAudioFileTest, LayoutOrRateChangingPartWayIsConvertedNotCrashed) {
    const struct {
        const char* name;
        QStringList first, second;
        int channels;
        double rate;
    } cases[] = {
        {"stereo-then-mono", {"-ac", "2", "-ar", "44100"}, {"-ac", "1", "-ar", "44100"}, 2, 44100},
        {"mono-then-stereo", {"-ac", "1", "-ar", "44100"}, {"-ac", "2", "-ar", "44100"}, 1, 44100},
        {"rate-halved", {"-ac", "1", "-ar", "44100"}, {"-ac", "1", "-ar", "22050"}, 1, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = joined(QString::fromLatin1(c.name), c.first, c.second);
        AudioSamples audio;
        AppError error;
        const int status = runWithMemoryLimit(kMemoryAllowance, [&] {
            const auto read = AudioFileReader::read(file, 0, 0, &error);
            return read ? 0 : 1;
        });
        ASSERT_EQ(status, 0);
        const auto read = AudioFileReader::read(file, 0, 0, &error);
        ASSERT_TRUE(read.has_value()) << error.description.toStdString();
        audio = *read;
        EXPECT_EQ(audio.format, (AudioFormat{c.rate, c.channels}));
        // Each part carries its encoder's priming and padding (about 0.1 s at 22 kHz); a
        // part played at the wrong rate would be off by half a second.
        EXPECT_NEAR(audio.duration(), 2.0, 0.15);
        for (int index = 0; index < c.channels; ++index) {
            SCOPED_TRACE(index);
            const auto early = channel(audio, index, 0.2, 0.8), late = channel(audio, index, 1.2, 1.8);
            EXPECT_GT(toneEnergy(early, c.rate, 440), 50 * toneEnergy(early, c.rate, 660));
            EXPECT_GT(toneEnergy(late, c.rate, 660), 50 * toneEnergy(late, c.rate, 440));
        }
    }
}

// Headers claiming formats no recording has are refused with a clear error, not turned
// into gigabytes of samples; a file hiding a huge chunk length stays within bounded memory.
TEST_F(DamagedAudioFileTest, ImpossibleFormatsAndHugeChunksStayBounded) {
    // A plain 16 kB WAV: one second of 8 kHz 16-bit mono behind the 44-byte header.
    QByteArray good("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0", 44);
    for (int i = 0; i < 8000; ++i) {
        const auto sample = qint16(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
        good.append(reinterpret_cast<const char*>(&sample), 2);
    }
    putLe32(good, 4, quint32(good.size() - 8));
    putLe32(good, 40, 16000);
    AppError goodError;
    ASSERT_TRUE(write(path("good.wav"), good));
    ASSERT_TRUE(AudioFileReader::readMono16k(path("good.wav"), &goodError)) << goodError.description.toStdString();

    QByteArray oneHertz = good;
    putLe32(oneHertz, 24, 1);
    putLe32(oneHertz, 28, 2);
    QByteArray highRate = good;
    putLe32(highRate, 24, 4000000);
    putLe32(highRate, 28, 8000000);
    QByteArray manyChannels = good;
    putLe16(manyChannels, 22, 4096);
    putLe16(manyChannels, 32, 8192);

    // RIFF, a format chunk, then a LIST chunk claiming far more than the file holds.
    QByteArray hugeList("RIFF\0\0\0\0WAVEfmt ", 16);
    QByteArray format(20, '\0');
    putLe32(format, 0, 16);
    putLe16(format, 4, 1);
    putLe16(format, 6, 1);
    putLe32(format, 8, 8000);
    putLe32(format, 12, 16000);
    putLe16(format, 16, 2);
    putLe16(format, 18, 16);
    hugeList += format.mid(0, 20);
    QByteArray list("LIST\0\0\0\0INFOINAM\0\0\0\0", 20);
    putLe32(list, 4, 0x7ffffff0);
    putLe32(list, 16, 0x7fffff00);
    hugeList += list;
    hugeList += QByteArray(242 - hugeList.size(), 'a');
    putLe32(hugeList, 4, quint32(hugeList.size() - 8));

    const struct {
        const char* name;
        QByteArray bytes;
        bool refused;  // a clear error is required (otherwise an error or a little audio)
    } cases[] = {
        {"one-hertz.wav", oneHertz, true},
        {"four-megahertz.wav", highRate, true},
        {"4096-channels.wav", manyChannels, true},
        {"huge-list.wav", hugeList, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(write(file, c.bytes));
        // 0: refused with a description; 1: read, at most a second of audio; 2: anything else.
        const int status = runWithMemoryLimit(kMemoryAllowance, [&] {
            AppError error;
            const auto audio = AudioFileReader::readMono16k(file, &error);
            if (!audio) return error.domain == QLatin1String("AudioFileReader") && !error.description.isEmpty() ? 0 : 2;
            return audio->duration() <= 1.0 ? 1 : 2;
        });
        EXPECT_EQ(status, c.refused ? 0 : status == 1 ? 1 : 0);
    }
    AppError error;
    EXPECT_FALSE(AudioFileReader::readMono16k(path("one-hertz.wav"), &error));
    EXPECT_EQ(error.code, 5);
    EXPECT_TRUE(error.description.contains(QStringLiteral("1 Hz"))) << error.description.toStdString();
}

TEST(DamagedAudioResampler, RatesOutsideTheSaneRangeGetNoConverter) {
    EXPECT_FALSE(Resampler::create(1, 16000, 1));
    EXPECT_FALSE(Resampler::create(16000, 1e7, 1));
    EXPECT_FALSE(Resampler::create(48000, 16000, 1000));
    EXPECT_TRUE(Resampler::create(1000, 768000, 2));
}

}  // namespace
