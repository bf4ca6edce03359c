// The command-line tool end to end: a video file through FFmpeg, a model file, printed segments.
#include "WhisperTestModel.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// ffmpeg writes a 3 s MP4 with a 64x64 test picture at 5 frames a second and a 440 Hz stereo AAC
// tone, so the tool has to decode real video container input.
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
    // A very small model keeps the forward pass cheap; its output is fixed by the scripted
    // decoder, not by the audio.
    spec.audioState = 32;
    spec.audioHeads = 2;
    spec.audioLayers = spec.textLayers = 1;
    WhisperTestModel model(spec);
    // " Hello" from 0.00 to 1.50 s, then the end.
    model.scriptDecoder({{2, 50364}, {3, 2425}, {4, 50364 + 75}, {5, 50257}});
    const QString modelPath = dir.filePath(QStringLiteral("ggml-test.bin"));
    // true writes the weights as f16, as the forward test's parameter naming shows.
    model.write(modelPath, true);

    QProcess command;
    command.start(QStringLiteral(VELLICOR_WHISPER_COMMAND),
                  {"--model", modelPath, "--language", "en", "--threads", "2", "--words", video});
    ASSERT_TRUE(command.waitForFinished(120000));
    const QString out = QString::fromUtf8(command.readAllStandardOutput());
    const QString err = QString::fromUtf8(command.readAllStandardError());
    ASSERT_EQ(command.exitCode(), 0) << err.toStdString();
    // One segment line, then with --words one line per word with its time and probability.
    EXPECT_EQ(out, QStringLiteral("[00:00.000 --> 00:01.500] Hello\n    00:00.000-00:01.500 Hello (1.00)\n"));
    EXPECT_TRUE(err.contains(QStringLiteral("3.0"))) << err.toStdString();  // the file's duration

    QProcess broken;
    // The video passed as the model file must be refused as a model with exit code 1, not code 2
    // for bad arguments.
    broken.start(QStringLiteral(VELLICOR_WHISPER_COMMAND), {"--model", video, video});
    ASSERT_TRUE(broken.waitForFinished(60000));
    EXPECT_EQ(broken.exitCode(), 1);
    EXPECT_TRUE(broken.readAllStandardError().contains("not a usable Whisper model"));
}

namespace {
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool with its model cache in `cache` and every download pointed at a closed
// loopback port: no run of these tests reaches the network.
CommandRun runCommand(const QStringList& arguments, const QString& cache) {
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    environment.insert(QStringLiteral("VELLICOR_WHISPER_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9/"));
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELLICOR_WHISPER_COMMAND), arguments);
    // On timeout the default run, exit code -1 and empty output, fails every check of the caller.
    if (!command.waitForFinished(60000)) return {};
    return {command.exitCode(), QString::fromUtf8(command.readAllStandardOutput()),
            QString::fromUtf8(command.readAllStandardError())};
}

// A 1 s, 440 Hz tone at 16 kHz; the result is not checked here, callers check that the file
// exists.
QString writeTone(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=1:sample_rate=16000", path});
    ffmpeg.waitForFinished(60000);
    return path;
}
}  // namespace

// Bad arguments are refused before any model is loaded or downloaded: nothing is written
// into the model cache, and the message is the first line of the error output.
TEST(WhisperCommandTest, RefusesBadArgumentsBeforeAnyDownload) {
    QTemporaryDir dir;
    const QString cache = dir.filePath(QStringLiteral("cache"));
    const QString tone = writeTone(dir);
    ASSERT_TRUE(QFile::exists(tone));
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{}, "Give exactly one audio or video file"},
        {{tone, tone}, "Give exactly one audio or video file"},
        {{dir.filePath(QStringLiteral("missing.wav"))}, "Cannot read the audio file"},
        {{dir.path()}, "Cannot read the audio file"},
        {{"--threads", "many", tone}, "--threads takes a number"},
        {{"--threads", "-2", tone}, "--threads takes a number"},
        {{"--threads", "100000", tone}, "--threads takes a number"},
        {{"--language", "xx", tone}, "Unknown language code \"xx\""},
        {{"--language", "EN", tone}, "Unknown language code \"EN\""},
        {{"--model-id", "huge", tone}, "There is no Whisper model called \"huge\""},
        {{"--model", dir.filePath(QStringLiteral("nothing.bin")), tone}, "Cannot read the model file"},
    };
    // Every case must exit with 2, start the error output with its message, print nothing to
    // standard output and never reach model preparation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CommandRun run = runCommand(c.arguments, cache);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.message)))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.startsWith(u'\n')) << "no blank line before the message";
        EXPECT_FALSE(run.err.contains(QStringLiteral("preparing the model")));
        EXPECT_TRUE(run.out.isEmpty());
    }
    // Not even the cache folder may be created for a refused command.
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/Murmelo/WhisperModels")));
}

// A download that fails leaves no empty partial file behind, and the help says that
// leaving out --model downloads the model.
TEST(WhisperCommandTest, FailedDownloadLeavesNoEmptyPartialFileAndHelpNamesTheDownload) {
    QTemporaryDir dir;
    const QString cache = dir.filePath(QStringLiteral("cache"));
    const QString tone = writeTone(dir);
    // Without --model the tool downloads from the closed port, so it must fail with 1, a runtime
    // failure, not 2.
    const CommandRun run = runCommand({"--language", "en", tone}, cache);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("could not be downloaded"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.startsWith(u'\n')) << run.err.toStdString();
    const QDir models(cache + QStringLiteral("/Murmelo/WhisperModels"));
    // Any file left in the models folder, empty partial files included, fails here.
    EXPECT_TRUE(models.entryList(QDir::Files).isEmpty()) << models.entryList(QDir::Files).join(u' ').toStdString();

    // The help must name the actual cache path, derived from XDG_CACHE_HOME.
    const CommandRun help = runCommand({"--help"}, cache);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Without --model, the model named by --model-id is downloaded once into\n") +
                                  cache + QStringLiteral("/Murmelo/WhisperModels")))
        << help.out.toStdString();
}
