// The command-line tool end to end: a video file through FFmpeg, a model file, printed segments.
#include "WhisperTestModel.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(WhisperCommandTest, TranscribesAVideoFileWithAModelFile) {
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=64x64:rate=5", "-f",
                  "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-ac", "2", "-shortest", "-c:v", "mpeg4",
                  "-c:a", "aac", video});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();

    WhisperTestModelSpec spec;
    spec.audioState = 32;
    spec.audioHeads = 2;
    spec.audioLayers = spec.textLayers = 1;
    WhisperTestModel model(spec);
    // " Hello" from 0.00 to 1.50 s, then the end.
    model.scriptDecoder({{2, 50364}, {3, 2425}, {4, 50364 + 75}, {5, 50257}});
    const QString modelPath = dir.filePath(QStringLiteral("ggml-test.bin"));
    model.write(modelPath, true);

    QProcess command;
    command.start(QStringLiteral(VELLICOR_WHISPER_COMMAND),
                  {"--model", modelPath, "--language", "en", "--threads", "2", "--words", video});
    ASSERT_TRUE(command.waitForFinished(120000));
    const QString out = QString::fromUtf8(command.readAllStandardOutput());
    const QString err = QString::fromUtf8(command.readAllStandardError());
    ASSERT_EQ(command.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("[00:00.000 --> 00:01.500] Hello\n    00:00.000-00:01.500 Hello (1.00)\n"));
    EXPECT_TRUE(err.contains(QStringLiteral("3.0"))) << err.toStdString();  // the file's duration

    QProcess broken;
    broken.start(QStringLiteral(VELLICOR_WHISPER_COMMAND), {"--model", video, video});
    ASSERT_TRUE(broken.waitForFinished(60000));
    EXPECT_EQ(broken.exitCode(), 1);
    EXPECT_TRUE(broken.readAllStandardError().contains("not a usable Whisper model"));
}
