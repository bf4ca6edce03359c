/*
 * Tests the audio file reader against files that ffmpeg makes in a fresh temporary folder: several
 * sample rates, channel counts and codecs converted to 16 kHz mono, the audio track of a video,
 * missing or non-audio files, a missing or broken FFmpeg plugin, a truncated WAV and a read
 * cancelled up front. Pitch is checked by comparing tone energy at the generated frequency against
 * a frequency that was never generated. The last two tests drive the resampler and the channel
 * mixer directly.
 */
#include "ToneEnergy.h"
#include "platform/AudioFileReader.h"
#include "platform/Resampler.h"
#include "platform/linux/AudioDecoder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Makes audio files with the real command-line tools, as a user's files would be made.
bool run(const QString& program, const QStringList& arguments) {
    // Waits up to a minute; a timeout, a crash or a non-zero exit all count as failure, so the
    // caller's ASSERT stops the test instead of reading a half-written file.
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class AudioFileReaderTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, removed when the fixture is destroyed; path builds
    // file names inside it.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(AudioFileReaderTest, ConvertsEveryKindOfFileTo16kMonoKeepingPitchAndLength) {
    const struct {
        const char* name;
        QStringList make;  // arguments of ffmpeg after the input
        double seconds;
    } cases[] = {
        {"stereo-44k.wav", {"-ar", "44100", "-ac", "2"}, 1.5},
        {"six-channel-96k.wav", {"-ar", "96000", "-ac", "6"}, 1.0},
        {"mono-8k.wav", {"-ar", "8000", "-ac", "1"}, 2.0},
        {"voice.mp3", {"-ar", "44100", "-ac", "1", "-b:a", "64k"}, 1.0},
        {"voice.m4a", {"-ar", "48000", "-ac", "2", "-c:a", "aac"}, 1.0},
        {"voice.flac", {"-ar", "22050", "-ac", "1"}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A generated 440 Hz sine of the case's length, where %1 takes the seconds, for example
        // 1.5 for the stereo WAV, then encoded with the case's own arguments.
        QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i",
                              QStringLiteral("sine=frequency=440:duration=%1").arg(c.seconds)};
        arguments << c.make << path(c.name);
        ASSERT_TRUE(run(QStringLiteral("ffmpeg"), arguments));

        AppError error;
        const auto audio = AudioFileReader::readMono16k(path(c.name), &error);
        ASSERT_TRUE(audio.has_value()) << error.description.toStdString();
        EXPECT_EQ(audio->format, (AudioFormat{16000, 1}));
        EXPECT_NEAR(audio->duration(), c.seconds, 0.08);  // codecs pad a frame or two
        // The 440 Hz tone must outweigh an absent 1000 Hz probe fiftyfold, which fails if
        // conversion to 16 kHz shifted the pitch or mixed in noise.
        EXPECT_GT(toneEnergy(audio->samples, 16000, 440), 50 * toneEnergy(audio->samples, 16000, 1000));
    }
}

TEST_F(AudioFileReaderTest, ReadsTheAudioOfAVideoFile) {
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi",
                     "-i", "sine=frequency=300:duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac",
                     path("clip.mp4")}));
    const auto info = AudioFileReader::probe(path("clip.mp4"));
    ASSERT_TRUE(info.has_value());
    EXPECT_NEAR(info->duration(), 1.0, 0.1);
    // Unlike readMono16k, this read is expected to keep the sample rate that probe reported for
    // the file.
    const auto audio = AudioFileReader::read(path("clip.mp4"), 0, 1);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->format.sampleRate, info->sampleRate);
}

TEST_F(AudioFileReaderTest, BadFilesGiveErrorsNotCrashes) {
    QFile empty(path("empty.wav"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile text(path("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not audio at all, just some words in a file with a .wav name\n");
    text.close();

    const struct {
        QString file;
        int code;
    } cases[] = {{path("missing.wav"), 1}, {path("empty.wav"), 2}, {path("notes.wav"), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        AppError error;
        EXPECT_FALSE(AudioFileReader::readMono16k(c.file, &error).has_value());
        EXPECT_EQ(error.domain, QStringLiteral("AudioFileReader"));
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(error.description.isEmpty());
    }
}

// FFmpeg is a plugin loaded on first use: without it (or with a broken one) the formats only
// FFmpeg reads (AAC here; libsndfile reads MP3 itself) fail with a clear error, WAV keeps working, and a good plugin loads afterwards.
TEST_F(AudioFileReaderTest, WithoutTheFfmpegPluginOnlyItsFormatsFail) {
    for (const char* name : {"voice.m4a", "voice.wav"})
        ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:duration=1", path(name)}));
    QFile broken(path("libbroken.so"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a shared library");
    broken.close();
    // The destructor resets the plugin path even when an ASSERT returns early, so later tests see
    // the default plugin.
    struct RestorePlugin {
        ~RestorePlugin() { setFfmpegPluginPathForTesting({}); }
    } restore;

    for (const QString& plugin : {path("libmissing.so"), path("libbroken.so")}) {
        SCOPED_TRACE(plugin.toStdString());
        setFfmpegPluginPathForTesting(plugin);
        AppError error;
        EXPECT_FALSE(AudioFileReader::readMono16k(path("voice.m4a"), &error).has_value());
        EXPECT_EQ(error.domain, QStringLiteral("AudioFileReader"));
        EXPECT_EQ(error.code, 2);
        EXPECT_TRUE(error.description.contains(QStringLiteral("plugin"))) << error.description.toStdString();
        // WAV still reads while the bad plugin path is set, since it does not depend on FFmpeg.
        EXPECT_TRUE(AudioFileReader::readMono16k(path("voice.wav")).has_value());
    }

    setFfmpegPluginPathForTesting({});  // the plugin built next to the core library
    AppError error;
    EXPECT_TRUE(AudioFileReader::readMono16k(path("voice.m4a"), &error).has_value()) << error.description.toStdString();
}

TEST_F(AudioFileReaderTest, TruncatedWavYieldsTheAudioThatIsThere) {
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                               "-ar", "16000", "-ac", "1", path("long.wav")}));
    QFile file(path("long.wav"));
    // 44 + 16000 * 2 / 2 = 16044 bytes: 8000 16-bit samples at 16 kHz, which is half of the two
    // seconds written, so the read must return about 0.5 s.
    ASSERT_TRUE(file.resize(44 + 16000 * 2 / 2));  // header plus half a second of 16-bit samples
    const auto audio = AudioFileReader::readMono16k(path("long.wav"));
    ASSERT_TRUE(audio.has_value());
    EXPECT_NEAR(audio->duration(), 0.5, 0.01);
}

TEST_F(AudioFileReaderTest, CancelStopsAlongRead) {
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
                                               "-t", "30", path("silence.wav")}));
    // Cancel is already set before the call, so the 30-second read must stop and report code 4
    // rather than return audio.
    std::atomic<bool> cancel{true};
    AppError error;
    EXPECT_FALSE(AudioFileReader::readMono16k(path("silence.wav"), &error, &cancel).has_value());
    EXPECT_EQ(error.code, 4);
}

TEST(Resampler, StreamingInSmallBlocksMatchesTheExpectedLength) {
    auto resampler = Resampler::create(48000, 16000, 1);
    ASSERT_TRUE(resampler);
    std::vector<float> input(48000), output;
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(std::sin(2 * M_PI * 440 * double(i) / 48000));
    // One second at 48 kHz fed in 48 blocks of 1000 samples; at a third of the rate it should come
    // out as about 16000 samples, within two.
    for (size_t offset = 0; offset < input.size(); offset += 1000)
        resampler->process(input.data() + offset, long(std::min<size_t>(1000, input.size() - offset)), output);
    // flush emits the samples the resampler still holds; without it the output would come up short
    // of 16000.
    resampler->flush(output);
    EXPECT_NEAR(double(output.size()), 16000.0, 2.0);
}

TEST(Resampler, ChannelMixingTable) {
    const float stereo[] = {1.0f, 0.0f, 0.5f, 0.5f};
    std::vector<float> out;
    // Two stereo frames, (1, 0) and (0.5, 0.5), mix to one channel as their averages, 0.5 and 0.5.
    mixChannels(stereo, 2, 2, 1, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f}));
    out.clear();
    const float mono[] = {0.25f};
    // One mono frame spread to three channels copies its value into each channel.
    mixChannels(mono, 1, 1, 3, out);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

}  // namespace
