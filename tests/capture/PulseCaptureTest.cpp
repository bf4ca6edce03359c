// The recorder on the harness's real sound server: exact blocks from the real engine, a
// spoken sentence recorded and compared with what was played, microphones that come and
// go, a recording process killed mid-recording, and stops that come while the reader is
// seconds behind.
#include "PulseTestSupport.h"
#include "capture/AudioRecorder.h"
#include "platform/AudioDevices.h"
#include "platform/AudioFileReader.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <csignal>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

using namespace PulseTestSupport;
using namespace std::chrono_literals;

namespace {

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the sound server of tools/with-services";
        ASSERT_TRUE(scratch.isValid());
    }
    QTemporaryDir scratch;
};

TEST_F(PulseCaptureTest, EngineHandsExactBlocksOfTheDefaultMicrophone) {
    for (int frames : {2048, 4096}) {
        std::shared_ptr<AudioEngine> engine = AudioEngine::create();
        ASSERT_TRUE(engine->hasInput());
        ASSERT_EQ(engine->setInputDevice(QString()), 0);
        const AudioFormat format = engine->inputFormat();
        EXPECT_EQ(format, (AudioFormat{48000, 2})) << "the harness's virtual microphone";
        QMutex lock;
        std::vector<int> sizes;
        std::vector<AudioFormat> formats;
        engine->installTap(frames, format, [&](const AudioBuffer& buffer) {
            QMutexLocker locker(&lock);
            sizes.push_back(buffer.frameCount);
            formats.push_back(buffer.format);
            EXPECT_EQ(buffer.samples.size(), size_t(buffer.frameCount) * 2);
        });
        ASSERT_EQ(engine->start(), std::nullopt);
        EXPECT_TRUE(TestEnvironment::waitUntil([&] {
            QMutexLocker locker(&lock);
            return sizes.size() >= 4;
        }));
        engine->removeTap();
        engine->stop();
        QMutexLocker locker(&lock);
        for (int size : sizes) EXPECT_EQ(size, frames);
        for (const AudioFormat& f : formats) EXPECT_EQ(f, format);
    }
}

TEST_F(PulseCaptureTest, UnknownMicrophoneIsRefusedByTheEngine) {
    std::shared_ptr<AudioEngine> engine = AudioEngine::create();
    EXPECT_LT(engine->setInputDevice(QStringLiteral("no_such_source")), 0);
}

TEST_F(PulseCaptureTest, RecordsASpokenSentenceAsItWasPlayed) {
    PrivateMicrophone microphone(QStringLiteral("sentence"), QStringLiteral("Sentence-Microphone"));
    const QString sentence = makeSentence(scratch.path());
    AudioRecorder recorder;
    std::atomic<int> buffers{0};
    const std::optional<QUrl> url =
        recorder.startRecording(microphone.sourceName, false, [&buffers](const AudioBuffer&) { ++buffers; });
    ASSERT_TRUE(url) << recorder.lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(recorder.activeInputName(), QStringLiteral("Sentence-Microphone"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return buffers > 0; }));

    play(sentence, microphone.sinkName);
    // The sound's tail passes through the server: half a second more is captured after it.
    const auto written = [&] { return recorder.captureIntegrityState().snapshot(*url).framesWritten; };
    const qint64 atTheEnd = written();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return written() >= atTheEnd + 24000; }));
    recorder.stopRecording();

    const Wav reference = readWav(sentence);
    const Wav recorded = readWav(url->toLocalFile());
    ASSERT_EQ(recorded.rate, 48000);
    ASSERT_EQ(recorded.channels, 2);
    EXPECT_EQ(recorded.frames, recorder.captureIntegrityState().snapshot(*url).framesWritten);
    EXPECT_EQ(recorder.captureIntegrityState().snapshot(*url).writeErrorDescription, std::nullopt);

    const std::vector<float> played = reference.channel(0);
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float> heard = recorded.channel(channel);
        const Match match = bestMatch(played, heard);
        EXPECT_GT(match.correlation, 0.95) << "channel " << channel;
        EXPECT_NEAR(soundSpan(heard, 48000), soundSpan(played, 48000), 0.05) << "channel " << channel;
    }
}

TEST_F(PulseCaptureTest, MicrophonesThatComeAndGoReachTheListAndTheRecorder) {
    AudioDevices& devices = AudioDevices::shared();
    std::atomic<int> changes{0};
    QObject context;
    QObject::connect(&devices, &AudioDevices::devicesChanged, &context, [&changes] { ++changes; });
    const QList<MicrophoneDevice> before = AudioRecorder::inputDevices();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const MicrophoneDevice& d) {
        return d.id == qEnvironmentVariable("VELLICOR_TEST_SOURCE") && d.name == QStringLiteral("Vellicor-Test-Microphone");
    }));
    EXPECT_TRUE(std::none_of(before.begin(), before.end(),
                             [](const MicrophoneDevice& d) { return d.id.endsWith(QStringLiteral(".monitor")); }));

    auto microphone = std::make_unique<PrivateMicrophone>(QStringLiteral("plug"), QStringLiteral("Plugged-Microphone"));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return changes > 0; })) << "changes are announced";
    const MicrophoneDevice plugged{microphone->sourceName, QStringLiteral("Plugged-Microphone")};
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return AudioRecorder::inputDevices().contains(plugged); }));
    for (const MicrophoneDevice& device : AudioRecorder::inputDevices())
        EXPECT_FALSE(device.id == microphone->sinkName + ".monitor") << "the new speaker's monitor is no microphone";

    AudioRecorder recorder;
    QStringList interruptions;
    NotificationCenter::defaultCenter().addObserver(AudioRecorderNotifications::interrupted, &recorder,
                                                    [&](const Notification& n) { interruptions << n.object.toString(); });
    std::atomic<int> buffers{0};
    const std::optional<QUrl> url =
        recorder.startRecording(plugged.id, false, [&buffers](const AudioBuffer&) { ++buffers; });
    ASSERT_TRUE(url) << recorder.lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(recorder.lastStatusMessage(), QStringLiteral("Recording from Plugged-Microphone."));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return buffers >= 3; }));

    // Unplugged mid-recording: the recording ends safely (never a stuck "recording").
    microphone->unplugMicrophone();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !recorder.isRecording(); }));
    EXPECT_EQ(interruptions.size(), 1);
    EXPECT_TRUE(recorder.lastErrorMessage().value_or(QString()).startsWith(QStringLiteral("The microphone or its audio format changed.")));
    recorder.stopRecording();
    const qint64 written = recorder.captureIntegrityState().snapshot(*url).framesWritten;
    EXPECT_GE(written, 3 * 4096);
    EXPECT_EQ(readWav(url->toLocalFile()).frames, written) << "everything written before the loss is in the file";

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !AudioRecorder::inputDevices().contains(plugged); }));
    EXPECT_FALSE(recorder.startRecording(plugged.id, false, {}));
    EXPECT_EQ(recorder.lastErrorMessage(),
              QStringLiteral("The selected microphone is not currently available. Reconnect it or choose another input "
                             "microphone."));
    EXPECT_FALSE(recorder.isRecording());
}

// The input changing under a running recording ends it safely, once the start has settled.
TEST_F(PulseCaptureTest, SuspendedOrReplacedInputsEndTheRecording) {
    PrivateMicrophone microphone(QStringLiteral("change"), QStringLiteral("Change-Microphone"));
    const QString defaultSource = qEnvironmentVariable("VELLICOR_TEST_SOURCE");
    struct Case {
        const char* name;
        std::optional<QString> device;
        QStringList change;
        QStringList undo;
    };
    const Case cases[] = {
        {"the microphone is suspended", microphone.sourceName,
         {QStringLiteral("suspend-source"), microphone.sourceName, QStringLiteral("1")},
         {QStringLiteral("suspend-source"), microphone.sourceName, QStringLiteral("0")}},
        {"another microphone becomes the default", std::nullopt,
         {QStringLiteral("set-default-source"), microphone.sourceName},
         {QStringLiteral("set-default-source"), defaultSource}},
    };
    for (const Case& c : cases) {
        AudioRecorder recorder;
        std::atomic<int> buffers{0};
        const std::optional<QUrl> url =
            recorder.startRecording(c.device, false, [&buffers](const AudioBuffer&) { ++buffers; });
        ASSERT_TRUE(url) << c.name;
        TestEnvironment::spin(1200ms);  // past the settling window after the start
        run(QStringLiteral("pactl"), c.change);
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !recorder.isRecording(); })) << c.name;
        EXPECT_TRUE(recorder.lastErrorMessage().value_or(QString()).startsWith(
            QStringLiteral("The microphone or its audio format changed.")))
            << c.name;
        run(QStringLiteral("pactl"), c.undo);
        recorder.stopRecording();
        EXPECT_EQ(readWav(url->toLocalFile()).frames, recorder.captureIntegrityState().snapshot(*url).framesWritten)
            << c.name;
    }
}

TEST_F(PulseCaptureTest, MeterHearsTheMicrophone) {
    PrivateMicrophone microphone(QStringLiteral("meter"), QStringLiteral("Meter-Microphone"));
    const QString sentence = makeSentence(scratch.path());
    AudioRecorder recorder;
    recorder.startMonitoring(microphone.sourceName);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder.isMonitoring(); }))
        << recorder.lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(recorder.activeInputName(), QStringLiteral("Meter-Microphone"));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + microphone.sinkName, sentence});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return recorder.inputVolume() > 0.3f; }));
    player.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    recorder.stopMonitoring();
}

TEST_F(PulseCaptureTest, ARecordingKilledMidwayLeavesAReadableWav) {
    PrivateMicrophone microphone(QStringLiteral("kill"), QStringLiteral("Kill-Microphone"));
    const QString sentence = makeSentence(scratch.path());

    QProcess helper;
    helper.start(QStringLiteral(VELLICOR_CAPTURE_RECORD_HELPER), {microphone.sourceName});
    ASSERT_TRUE(helper.waitForStarted(TestEnvironment::kPatienceMilliseconds));
    QString path;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            helper.waitForReadyRead(50);
            while (helper.canReadLine()) {
                const QString line = QString::fromUtf8(helper.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("RECORDING "))) path = line.mid(10);
            }
            return !path.isEmpty() || helper.state() == QProcess::NotRunning;
        },
        30s));
    ASSERT_FALSE(path.isEmpty()) << helper.readAllStandardError().toStdString();

    play(sentence, microphone.sinkName);
    // The header is current while recording: the file already says how much it holds, the
    // whole sentence and half a second more while its tail passes through the server.
    const auto held = [&] {
        const std::optional<AudioFileInfo> info = AudioFileReader::probe(path);
        return info ? info->frameCount : 0;
    };
    const qint64 atTheEnd = held();
    const Wav reference = readWav(sentence);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return held() >= std::max(reference.frames, atTheEnd + 24000); }));
    helper.kill();  // SIGKILL: nothing gets to close the file
    ASSERT_TRUE(helper.waitForFinished(TestEnvironment::kPatienceMilliseconds));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);

    const Wav recorded = readWav(path);
    ASSERT_EQ(recorded.rate, 48000);
    ASSERT_GE(recorded.frames, reference.frames);
    EXPECT_EQ(qint64(recorded.samples.size()), recorded.frames * 2) << "every frame the header counts is there";
    EXPECT_GT(bestMatch(reference.channel(0), recorded.channel(0)).correlation, 0.95);

    // An ordinary reader agrees.
    const QString duration = run(QStringLiteral("ffprobe"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                  QStringLiteral("format=duration"), QStringLiteral("-of"),
                                  QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    EXPECT_NEAR(duration.toDouble(), double(recorded.frames) / 48000.0, 0.01);
}

// The lines a helper process prints. A wait looks at every line read so far, whichever read
// brought it and whichever wait read it: lines of the helper's threads may come in one read,
// and in either order.
// Whether the helper has ended, waiting for it: it may have ended already while its last lines
// were read, and waitForFinished() is false for a process that has.
bool hasEnded(QProcess& helper) {
    return helper.state() == QProcess::NotRunning || helper.waitForFinished(TestEnvironment::kPatienceMilliseconds);
}

class HelperOutput {
public:
    explicit HelperOutput(QProcess& process) : m_process(process) {}

    // Waits for a line starting with `prefix`; its rest, or nothing when the helper ended first.
    std::optional<QString> waitFor(const QString& prefix) {
        std::optional<QString> found;
        TestEnvironment::waitUntil([&] {
            const bool ended = m_process.state() == QProcess::NotRunning;  // before the last read
            while (m_process.canReadLine()) lines << QString::fromUtf8(m_process.readLine()).trimmed();
            for (const QString& line : std::as_const(lines))
                if (line.startsWith(prefix)) {
                    found = line.mid(prefix.size()).trimmed();
                    return true;
                }
            if (!ended) m_process.waitForReadyRead(50);
            return ended;
        });
        return found;
    }

    QStringList lines;

private:
    QProcess& m_process;
};

// The reader is held back from the first buffer on while seconds of silence and then a tone
// are played, longer than the sound server keeps audio for a reader that does not take it;
// then the recording stops, also with the sound server hanging at the stop, or the server goes
// away and the recording ends. The file holds everything captured until then, the whole tone
// at its end; a server that gave not all of it is logged.
TEST_F(PulseCaptureTest, AStopKeepsWhatWasCapturedWhileTheReaderWasHeldBack) {
    constexpr double kTone = 1.5;
    const QString tone = makeTone(scratch.path(), 4, kTone, 0.6);
    enum class Server { answers, hangs, goesAway };
    struct Case {
        const char* name;
        Server server;
        QString logged;  // the engine's line, or none
    };
    const Case cases[] = {
        {"stopped", Server::answers, QString()},
        {"stopped while the sound server hangs", Server::hangs,
         QStringLiteral("could not be read (the sound server did not answer in time)")},
        {"the sound server went away", Server::goesAway,
         QStringLiteral("could not be read (the sound server went away)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrivateMicrophone> microphone;
        std::unique_ptr<PrivateSoundServer> server;
        QString address = qEnvironmentVariable("PULSE_SERVER"), sink, source;
        if (c.server == Server::answers) {
            microphone = std::make_unique<PrivateMicrophone>(QStringLiteral("held"), QStringLiteral("Held-Microphone"));
            sink = microphone->sinkName;
            source = microphone->sourceName;
        } else {
            // A server of the test's own, which may hang or go without harm to the others.
            const QString folder = scratch.filePath(QStringLiteral("server-%1").arg(int(c.server)));
            ASSERT_TRUE(QDir().mkpath(folder));
            server = std::make_unique<PrivateSoundServer>(folder);
            ASSERT_TRUE(server->isRunning());
            address = server->address;
            sink = server->sinkName;
            source = server->sourceName;
        }

        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), address);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        HelperOutput output(helper);
        helper.start(QStringLiteral(VELLICOR_CAPTURE_STOP_HELPER), {source});
        ASSERT_TRUE(helper.waitForStarted(TestEnvironment::kPatienceMilliseconds));
        const std::optional<QString> path = output.waitFor(QStringLiteral("RECORDING "));
        ASSERT_TRUE(path) << output.lines.join('\n').toStdString();
        ASSERT_TRUE(output.waitFor(QStringLiteral("HELD"))) << output.lines.join('\n').toStdString();
        QElapsedTimer heldFor;
        heldFor.start();

        play(tone, sink, address);  // the silence, the tone and the silence after it are captured meanwhile
        if (c.server == Server::goesAway) server->kill();
        if (c.server == Server::hangs) server->hang();
        if (c.server != Server::goesAway) ::kill(pid_t(helper.processId()), SIGUSR1);
        const double behind = double(heldFor.elapsed()) / 1000.0;
        if (c.server != Server::goesAway) {
            ASSERT_TRUE(output.waitFor(QStringLiteral("STOPPING")));
        }
        helper.write("release\n");  // the reader goes on, seconds behind the stop
        const bool stopped = output.waitFor(QStringLiteral("STOPPED")).has_value();
        helper.closeWriteChannel();
        ASSERT_TRUE(hasEnded(helper));
        ASSERT_TRUE(stopped) << output.lines.join('\n').toStdString();
        EXPECT_EQ(helper.exitCode(), 0);

        const Wav recorded = readWav(*path);
        ASSERT_EQ(recorded.rate, 48000);
        const double seconds = double(recorded.frames) / 48000.0;
        // The first buffer came before the hold; the rest of the file is what was captured behind it.
        EXPECT_GE(seconds, behind + 4096.0 / 48000.0 - 0.1) << "held back for " << behind << " s";
        EXPECT_NEAR(soundSpan(recorded.channel(0), 48000), kTone, 0.05) << "the whole tone, its end included";
        const qsizetype logged = c.logged.isEmpty() ? output.lines.filter(QStringLiteral("could not be read")).size()
                                                    : output.lines.filter(c.logged).size();
        EXPECT_EQ(logged, c.logged.isEmpty() ? 0 : 1) << output.lines.join('\n').toStdString();
    }
}

// The whole application is frozen (SIGSTOP) while a tone is played, and the stop is the first
// thing it does when it goes on: the tone, which the sound server held while nobody read it,
// is in the file whole, and no line says that the rest could not be read.
TEST_F(PulseCaptureTest, AStopAsTheFrozenApplicationGoesOnKeepsTheToneItHadNotRead) {
    constexpr double kTone = 1.5;
    const QString tone = makeTone(scratch.path(), 0.5, kTone, 0.3);
    PrivateMicrophone microphone(QStringLiteral("frozen"), QStringLiteral("Frozen-Microphone"));

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    HelperOutput output(helper);
    helper.start(QStringLiteral(VELLICOR_CAPTURE_STOP_HELPER), {microphone.sourceName, QStringLiteral("--reader-free")});
    ASSERT_TRUE(helper.waitForStarted(TestEnvironment::kPatienceMilliseconds));
    const pid_t pid = pid_t(helper.processId());
    const auto goOn = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    const std::optional<QString> path = output.waitFor(QStringLiteral("RECORDING "));
    ASSERT_TRUE(path) << output.lines.join('\n').toStdString();
    ASSERT_TRUE(output.waitFor(QStringLiteral("READING"))) << output.lines.join('\n').toStdString();

    ::kill(pid, SIGSTOP);
    play(tone, microphone.sinkName);  // captured by the server meanwhile, read by nobody
    ::kill(pid, SIGUSR1);             // waits for the process: handled first when it goes on
    ::kill(pid, SIGCONT);
    const bool stopped = output.waitFor(QStringLiteral("STOPPED")).has_value();
    ASSERT_TRUE(hasEnded(helper));
    ASSERT_TRUE(stopped) << output.lines.join('\n').toStdString();
    EXPECT_EQ(helper.exitCode(), 0);

    const Wav recorded = readWav(*path);
    ASSERT_EQ(recorded.rate, 48000);
    EXPECT_NEAR(soundSpan(recorded.channel(0), 48000), kTone, 0.05) << "the whole tone, its end included";
    EXPECT_EQ(output.lines.filter(QStringLiteral("could not be read")).size(), 0) << output.lines.join('\n').toStdString();
}

}  // namespace
