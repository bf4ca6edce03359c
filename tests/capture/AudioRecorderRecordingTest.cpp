/*
 * Drives the recorder fixture through whole recordings against fake audio engines. Each test
 * scripts the next engine, starts a recording and pushes buffers through that engine's tap. It
 * then checks the published state, the capture integrity counts and the WAV file read back with
 * libsndfile. Tap calls come from the test thread, from a second thread and after a stop, since a
 * capture-thread call can race the stop. The start failures and the stop, cancel, reset and quit
 * paths are each checked for the state they leave behind, as is the hand-over from the level meter
 * to a recording.
 */
#include "RecorderFixture.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <sndfile.h>

namespace {

// What libsndfile reports for a file; frames stays -1 when the file could not be opened, so a
// missing file never reads as an empty one.
struct WavContents {
    qint64 frames = -1;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

// Reads the whole file as interleaved floats, so sample index i of a stereo file is frame i/2,
// channel i%2.
WavContents readWav(const QUrl& url) {
    WavContents contents;
    SF_INFO info{};
    SNDFILE* file = sf_open(url.toLocalFile().toLocal8Bit().constData(), SFM_READ, &info);
    if (!file) return contents;
    contents.frames = info.frames;
    contents.rate = info.samplerate;
    contents.channels = info.channels;
    // One float per channel per frame, e.g. 8192 frames of stereo give 16384 samples.
    contents.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, contents.samples.data(), info.frames);
    sf_close(file);
    return contents;
}

// Covers the happy path end to end: the published state on start, nothing on disk until the first
// buffer, and the exact audio back after the stop.
TEST_F(RecorderTest, StartPublishesRecordingAndWritesTheFileLazilyInTheCaptureFormat) {
    // The script applies to the engine built by the next start, so it must be set before
    // startRecording.
    engines.next.inputFormat = {44100, 2};
    const QUrl url = startRecording();

    // Recordings go straight into the recoverable folder, named with uppercase hex groups of
    // 8-4-4-4-12 characters, so two starts never share a name.
    EXPECT_EQ(QFileInfo(url.toLocalFile()).absolutePath(), AudioRecorder::recoverableRecordingsDirectory());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Vellicor Recording - [0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$"))
                    .match(url.fileName())
                    .hasMatch())
        << url.fileName().toStdString();
    EXPECT_EQ(recorder->recordingURL(), url);
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::recording);
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording from System Default Microphone."));
    EXPECT_EQ(recorder->lastErrorMessage(), std::nullopt);
    EXPECT_EQ(recorder->activeSampleRate(), 44100.0);
    EXPECT_EQ(recorder->activeChannelCount(), 2u);
    // The sleep delay is held for the whole recording and released by the stop.
    EXPECT_TRUE(power.isSleepDelayHeld());

    auto engine = engines.last();
    // The tap is installed in the capture format itself, 4096 frames per block.
    EXPECT_EQ(engine->tapFrames, 4096);
    EXPECT_EQ(engine->tapFormat, (AudioFormat{44100, 2}));
    // The file is created lazily, on the first buffer, so a start that gets no audio leaves
    // nothing behind.
    EXPECT_FALSE(QFile::exists(url.toLocalFile())) << "the file exists only once audio arrived";

    ASSERT_TRUE(engine->deliver(makeBuffer(4096, 0.5f, {44100, 2})));
    ASSERT_TRUE(engine->deliver(makeBuffer(4096, -0.25f, {44100, 2})));
    // framesWritten is counted in the tap call itself, so it is exact before any main-queue work
    // runs: 2 × 4096 = 8192.
    EXPECT_EQ(recorder->captureIntegrityState().snapshot(url).framesWritten, 8192);
    // The recoverable count is published through the main queue, so it only reads 1 after the
    // drain.
    drain();
    EXPECT_EQ(recorder->recoverableRecordingCount(), 1);

    // The URL outlives the stop, so the caller can still find the file that was just closed.
    recorder->stopRecording();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::idle);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording stopped; the microphone was released."));
    EXPECT_EQ(recorder->recordingURL(), url);
    EXPECT_FALSE(power.isSleepDelayHeld());
    EXPECT_TRUE(engine->stopped);

    const WavContents wav = readWav(url);
    EXPECT_EQ(wav.frames, 8192);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.channels, 2);
    // The first sample comes from the first buffer (0.5) and the last from the second (-0.25), so
    // the order and values survive the float WAV round trip.
    EXPECT_FLOAT_EQ(wav.samples.front(), 0.5f);
    EXPECT_FLOAT_EQ(wav.samples.back(), -0.25f);
    // Duration is frames over rate: 8192 / 44100 ≈ 0.186 s.
    EXPECT_DOUBLE_EQ(AudioRecorder::audioFileDuration(url), 8192.0 / 44100.0);
}

// The engine hands over what it captured before the stop while it stops: the file takes it,
// the last shorter block included, before it is closed.
TEST_F(RecorderTest, AStopKeepsTheAudioTheEngineHandsOverWhileStopping) {
    // The tail is set after the start because it belongs to the engine the start built.
    const QUrl url = startRecording();
    engines.last()->tailAtStop = {makeBuffer(4096, 0.75f), makeBuffer(1000, -0.5f)};
    ASSERT_TRUE(engines.last()->deliver(makeBuffer(4096, 0.25f)));
    recorder->stopRecording();
    // 4096 delivered plus 4096 + 1000 handed over during the stop gives 9192 frames, all counted
    // before stopRecording returns.
    EXPECT_EQ(recorder->captureIntegrityState().snapshot(url).framesWritten, 4096 + 4096 + 1000);
    const WavContents wav = readWav(url);
    ASSERT_EQ(wav.frames, 4096 + 4096 + 1000);
    // Checks that the first handed-over block follows the delivered one, with nothing lost or
    // reordered between them.
    EXPECT_FLOAT_EQ(wav.samples[4096], 0.75f);
    EXPECT_FLOAT_EQ(wav.samples.back(), -0.5f);
}

// The file must appear only with real audio, and a tap call that arrives too late must not create
// it.
TEST_F(RecorderTest, StopBeforeTheFirstBufferLeavesNoFile) {
    const QUrl url = startRecording();
    // Keeps the tap callable past the stop, as a capture thread still inside it would.
    const AudioEngine::TapBlock lateTap = engines.last()->tapBlock();
    recorder->stopRecording();
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    // Nothing was written, so the snapshot equals the empty default.
    EXPECT_EQ(recorder->captureIntegrityState().snapshot(url), CaptureIntegrityState::Snapshot{});
    lateTap(makeBuffer(4096));  // a capture-thread call that raced the stop
    EXPECT_FALSE(QFile::exists(url.toLocalFile())) << "a closed session must not create its file";
}

// A late tap must neither append to nor reopen the closed file, nor reach the next session.
TEST_F(RecorderTest, TapCallAfterTheStopCannotReopenOrTruncateTheFile) {
    const QUrl url = startRecording();
    engines.last()->deliver(makeBuffer(4096, 0.5f));
    const AudioEngine::TapBlock lateTap = engines.last()->tapBlock();
    recorder->stopRecording();
    lateTap(makeBuffer(4096, 0.5f));
    // Still only the 4096 frames written before the stop.
    EXPECT_EQ(readWav(url).frames, 4096);
    EXPECT_EQ(recorder->captureIntegrityState().snapshot(url).framesWritten, 4096);

    // Nor can it write into the next recording's file.
    const QUrl next = startRecording();
    // The old tap belongs to the closed session; the new recording has had no buffer yet, so its
    // file must not exist.
    lateTap(makeBuffer(4096));
    EXPECT_FALSE(QFile::exists(next.toLocalFile()));
    EXPECT_EQ(recorder->captureIntegrityState().snapshot(next).framesWritten, 0);
    recorder->stopRecording();
}

TEST_F(RecorderTest, WriteErrorsKeepTheFirstMessageAndEveryBufferStillFlows) {
    // Per the comment below, writes 1 and 2 fail with the given messages; the open of buffer 0
    // fails as well.
    scriptWriter(1, {{1, QStringLiteral("No space left on device")}, {2, QStringLiteral("Input/output error")}});
    std::vector<int> handled;
    // The handler records each buffer's frame count, to show failed writes still reach it.
    const QUrl url = startRecording([&handled](const AudioBuffer& buffer) { handled.push_back(buffer.frameCount); });
    auto engine = engines.last();
    for (int i = 0; i < 5; ++i) engine->deliver(makeBuffer(4096, 0.5f));

    // Buffer 0: the open fails. Buffer 1 opens and writes (write 0). Buffers 2 and 3 fail
    // (writes 1 and 2). Buffer 4 is written (write 3).
    const CaptureIntegrityState::Snapshot snapshot = recorder->captureIntegrityState().snapshot(url);
    EXPECT_EQ(snapshot.framesWritten, 2 * 4096);
    // The open failure comes first, so its description is kept over both scripted write messages.
    EXPECT_EQ(snapshot.writeErrorDescription, QStringLiteral("Permission denied"));
    EXPECT_EQ(handled.size(), 5u) << "the buffer handler receives every buffer";
    EXPECT_TRUE(recorder->isRecording()) << "tap failures never stop the recording";
    // Three logged failures: the open and the two writes.
    EXPECT_EQ(logged().filter(QStringLiteral("Error writing audio engine buffer to file: ")).size(), 3);
    drain();
    // Metering runs off the same tap, so failed writes still move the input volume.
    EXPECT_GT(recorder->inputVolume(), 0.0f) << "the meter receives the failed buffers too";
    recorder->stopRecording();
    // Only buffers 1 and 4 reached the file: 2 × 4096 frames.
    EXPECT_EQ(readWav(url).frames, 2 * 4096);
}

// The handler is called on whatever thread delivers the buffer, not moved to the main thread.
TEST_F(RecorderTest, BufferHandlerRunsOnTheTapThread) {
    std::atomic<bool> onTapThread{false};
    startRecording([&onTapThread](const AudioBuffer&) { onTapThread = !MainQueue::isMainThread(); });
    auto engine = engines.last();
    // Delivers from a separate QThread, so the handler sees a non-main thread.
    QThread* tapThread = QThread::create([engine] { engine->deliver(makeBuffer(4096)); });
    tapThread->start();
    tapThread->wait();
    delete tapThread;
    EXPECT_TRUE(onTapThread);
    recorder->stopRecording();
}

// One start-failure row: arrange edits the next engine's script, deviceUID is passed to
// startRecording and error is the message the recorder must publish and log.
struct StartFailure {
    const char* name;
    std::function<void(FakeAudioEngine::Script&)> arrange;
    std::optional<QString> deviceUID;
    QString error;
};

// Every failed start must leave the recorder idle, without engine, URL, file or sleep hold, and
// log its error exactly once.
TEST_F(RecorderTest, FailedStartsPublishTheErrorLeaveNoFileAndReturnNothing) {
    const StartFailure failures[] = {
        {"engine does not start",
         [](FakeAudioEngine::Script& s) { s.startError = AppError{QStringLiteral("PulseAudio"), 5, QStringLiteral("Connection refused")}; },
         std::nullopt, QStringLiteral("Connection refused")},
        {"rate 0",
         [](FakeAudioEngine::Script& s) { s.inputFormat = {0, 0}; }, std::nullopt,
         QStringLiteral("The selected microphone did not provide a usable audio format.")},
        {"no channels",
         [](FakeAudioEngine::Script& s) { s.inputFormat = {48000, 0}; }, std::nullopt,
         QStringLiteral("The selected microphone did not provide a usable audio format.")},
        {"unplugged microphone", [](FakeAudioEngine::Script&) {}, QStringLiteral("gone_mic"),
         QStringLiteral("The selected microphone is not currently available. Reconnect it or choose another input "
                        "microphone.")},
        {"no sound server to bind the microphone",
         [](FakeAudioEngine::Script& s) { s.hasInput = false; }, QStringLiteral("usb_mic"),
         QStringLiteral("The sound server does not answer, so the selected microphone could not be connected.")},
        {"no sound server for the default microphone",
         [](FakeAudioEngine::Script& s) {
             // No sound server and an unusable format together still report the sound server
             // rather than the format.
             s.hasInput = false;
             s.inputFormat = {0, 0};
         },
         std::nullopt, QStringLiteral("The sound server does not answer, so the selected microphone could not be connected.")},
        {"refused switch",
         [](FakeAudioEngine::Script& s) { s.setInputDeviceStatus = -10863; }, QStringLiteral("usb_mic"),
         QStringLiteral("The Vellicor could not switch to the selected microphone (audio status -10863).")},
    };
    for (const StartFailure& failure : failures) {
        // Resets the script each row, so no fault from the previous row carries over.
        engines.next = {};
        failure.arrange(engines.next);
        {
            // Clears the captured log under its lock, so each row can expect exactly one failure
            // line.
            QMutexLocker locker(&logLock);
            logLines.clear();
        }
        // Passing std::nullopt as the device selects the system default microphone.
        const std::optional<QUrl> url = recorder->startRecording(failure.deviceUID, false, {});
        EXPECT_FALSE(url) << failure.name;
        EXPECT_FALSE(recorder->isRecording()) << failure.name;
        EXPECT_EQ(recorder->activity(), AudioCaptureActivity::idle) << failure.name;
        EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Could not start recording.")) << failure.name;
        EXPECT_EQ(recorder->lastErrorMessage(), failure.error) << failure.name;
        EXPECT_EQ(recorder->recordingURL(), std::nullopt) << failure.name;
        // The failed engine is dropped and never kept for a later start.
        EXPECT_EQ(recorder->audioEngine(), nullptr) << failure.name;
        EXPECT_FALSE(power.isSleepDelayHeld()) << failure.name;
        EXPECT_EQ(logged().filter(QStringLiteral("Failed to start audio recording: ") + failure.error).size(), 1)
            << failure.name;
    }
    // After all rows the recoverable folder holds no files, so no failure created one.
    EXPECT_EQ(QDir(AudioRecorder::recoverableRecordingsDirectory()).entryList(QDir::Files).size(), 0);
}

// Replaces the recordings folder's parent with a plain file, so the folder cannot be made.
TEST_F(RecorderTest, RecordingsFolderThatCannotBeCreatedFailsTheStart) {
    const QString parent = QFileInfo(AudioRecorder::recoverableRecordingsDirectory()).absolutePath();
    QDir(parent).removeRecursively();
    QDir().mkpath(QFileInfo(parent).absolutePath());
    QFile blocker(parent);  // a file where the folder "The Vellicor" should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(recorder->startRecording(std::nullopt, false, {}));
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Could not start recording."));
    EXPECT_TRUE(recorder->lastErrorMessage().value_or(QString()).contains(QStringLiteral("could not be created")));
    // The folder is checked before any engine is built.
    EXPECT_TRUE(engines.engines.empty()) << "no engine is built after the folder failed";
    QFile::remove(parent);
}

// A recording start stops the level meter and cancels its pending restart, and each recording gets
// a new file name.
TEST_F(RecorderTest, StartStopsTheMeterForGoodAndNamesAreNeverReused) {
    recorder->startMonitoring(QStringLiteral("usb_mic"));
    drain();
    ASSERT_TRUE(recorder->isMonitoring());
    auto meterEngine = engines.last();
    // A pending meter restart that the recording start must cancel.
    recorder->scheduleMonitoringRestart(60);

    const QUrl first = startRecording();
    // The meter's engine is stopped off the main thread, so the test polls instead of checking
    // right away.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return meterEngine->stopped.load(); }))
        << "the meter's stop runs off the main thread";
    EXPECT_FALSE(recorder->monitoringRequested());
    EXPECT_EQ(recorder->monitoredDeviceUID(), std::nullopt);
    EXPECT_EQ(recorder->monitoringRequestID(), std::nullopt);
    EXPECT_EQ(recorder->restartMonitoringWorkItem(), nullptr);
    EXPECT_NE(engines.last(), meterEngine) << "the meter's engine is never reused for recording";
    recorder->stopRecording();
    drain();
    // The meter is not brought back by the stop, because the start cleared its request.
    EXPECT_FALSE(recorder->isMonitoring()) << "the meter stays off after the recording";

    const QUrl second = startRecording();
    EXPECT_NE(first, second);
    recorder->stopRecording();
}

TEST_F(RecorderTest, StopCancelAndResetPublishTheirStates) {
    // Stop with no engine: idle and the stopped message.
    recorder->stopRecording();
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording stopped; the microphone was released."));

    // Cancel removes the file, keeps the URL.
    const QUrl url = startRecording();
    engines.last()->deliver(makeBuffer(4096));
    ASSERT_TRUE(QFile::exists(url.toLocalFile()));
    // Cancel deletes the written file but keeps the URL published.
    recorder->cancelRecording();
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(recorder->recordingURL(), url);
    EXPECT_FALSE(recorder->isRecording());
    // Cancel with nothing on disk still publishes the stopped state.
    recorder->cancelRecording();
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording stopped; the microphone was released."));

    // Reset leaves the messages alone.
    startRecording();
    const QString status = recorder->lastStatusMessage();
    // Reset ends the recording and zeroes the meter but keeps the last status message.
    recorder->resetToIdle();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->inputVolume(), 0.0f);
    EXPECT_EQ(recorder->lastStatusMessage(), status);
}

// A stop with no recording still tears down a running meter.
TEST_F(RecorderTest, StopWhileOnlyTheMeterRunsTearsItDown) {
    recorder->startMonitoring(std::nullopt);
    drain();
    auto meterEngine = engines.last();
    recorder->stopRecording();
    drain();
    EXPECT_TRUE(meterEngine->stopped);
    EXPECT_FALSE(recorder->isMonitoring());
    // Only the running meter is torn down; the request to meter stays set.
    EXPECT_TRUE(recorder->monitoringRequested()) << "stopRecording leaves the meter's intent alone";
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording stopped; the microphone was released."));
}

// Quitting finishes the recording the same way a stop does and keeps the file.
TEST_F(RecorderTest, QuittingDuringARecordingClosesAndKeepsTheFile) {
    const QUrl url = startRecording();
    engines.last()->deliver(makeBuffer(4096, 0.5f));
    // Emits the application's aboutToQuit directly, as a real quit would.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->hasOpenAudioFile());
    EXPECT_FALSE(power.isSleepDelayHeld());
    EXPECT_EQ(readWav(url).frames, 4096);
}

}  // namespace
