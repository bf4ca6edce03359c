/*
 * Tests the level meter: starting on its own engine, smoothing levels, late permission answers,
 * failed starts, and how meter calls coexist with a recording. A start sets its status at once but
 * publishes the running state from the main queue, so most checks follow drain(). Each start gets
 * a new request id, and only the answer for the latest id builds an engine. A failed start keeps
 * the meter wanted so a wake or device change can retry, while refused access clears that wish.
 */
#include "RecorderFixture.h"

namespace {

// After drain the meter runs bound to usb_mic with a 2048-frame tap and an ignore window ending
// 1000 ms after the fake clock.
TEST_F(RecorderTest, MeterStartsOnItsOwnEngineAndSmoothsLevels) {
    recorder->startMonitoring(QStringLiteral("usb_mic"));
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Starting the microphone level meter…"));
    EXPECT_FALSE(recorder->isMonitoring()) << "the running state is published from the main queue";
    drain();
    EXPECT_TRUE(recorder->isMonitoring());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::monitoring);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Microphone level meter is on."));
    EXPECT_EQ(recorder->activeInputName(), QStringLiteral("USB Microphone"));
    EXPECT_EQ(recorder->monitoredDeviceUID(), QStringLiteral("usb_mic"));
    EXPECT_EQ(recorder->ignoreConfigurationChangesUntil(), clock.addMSecs(1000));

    auto engine = engines.last();
    EXPECT_EQ(engine->boundDevice, QStringLiteral("usb_mic"));
    EXPECT_EQ(engine->tapFrames, 2048);
    EXPECT_TRUE(engine->hasConfigurationChangeHandler());

    // One full-scale 2048-frame buffer yields the smoothed volume 0.72 and peak 0.9. An empty
    // buffer then leaves them as they were.
    engine->deliver(makeBuffer(2048, 1.0f));
    drain();
    EXPECT_FLOAT_EQ(recorder->inputVolume(), 0.72f);
    EXPECT_FLOAT_EQ(recorder->inputPeak(), 0.9f);
    engine->deliver(makeBuffer(0));  // nothing scheduled, nothing changed
    drain();
    EXPECT_FLOAT_EQ(recorder->inputVolume(), 0.72f);

    // Stopping stops the engine, zeroes the volume and clears the request id.
    recorder->stopMonitoring();
    drain();
    EXPECT_TRUE(engine->stopped);
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::idle);
    EXPECT_EQ(recorder->inputVolume(), 0.0f);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Microphone level meter is off."));
    EXPECT_EQ(recorder->monitoringRequestID(), std::nullopt);
}

TEST_F(RecorderTest, OnlyTheLatestPermissionAnswerBuildsAnEngine) {
    // Not decided when asked on the main thread; the (background) answers grant access.
    Permissions::setStatusProvidersForTesting(
        [] { return MainQueue::isMainThread() ? AuthorizationStatus::notDetermined : AuthorizationStatus::authorized; },
        {});
    recorder->startMonitoring(std::nullopt);
    const std::optional<QUuid> first = recorder->monitoringRequestID();
    // The second start replaces the request id, so the first answer is dropped and only one engine
    // is built.
    recorder->startMonitoring(std::nullopt);
    EXPECT_NE(recorder->monitoringRequestID(), first);
    drain();
    EXPECT_EQ(engines.engines.size(), 1u);
    EXPECT_TRUE(recorder->isMonitoring());

    // An answer that arrives after the stop changes nothing.
    recorder->stopMonitoring();
    // Start and stop happen before drain, so the answer arrives after the stop and builds no
    // engine.
    recorder->startMonitoring(std::nullopt);
    recorder->stopMonitoring();
    drain();
    EXPECT_EQ(engines.engines.size(), 1u);
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Microphone level meter is off."));
}

TEST_F(RecorderTest, RefusedAccessEndsTheMeterWish) {
    microphoneStatus = AuthorizationStatus::denied;
    // Denied access clears both the wish and the request id, and builds no engine.
    recorder->startMonitoring(std::nullopt);
    drain();
    EXPECT_TRUE(engines.engines.empty());
    EXPECT_FALSE(recorder->monitoringRequested());
    EXPECT_EQ(recorder->monitoringRequestID(), std::nullopt);
    EXPECT_EQ(recorder->lastErrorMessage(),
              QStringLiteral("Microphone access is not available. Open Speech Health to check the sound server."));
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("The microphone level meter could not start."));
}

TEST_F(RecorderTest, FailedMeterStartsStayWanted) {
    struct Case {
        const char* name;
        std::optional<QString> device;
        FakeAudioEngine::Script script;
        QString error;
    };
    // Each case scripts the next engine: an unknown id, a zero format, no sound server, or a start
    // error whose description becomes the message.
    const Case cases[] = {
        {"unplugged", QStringLiteral("gone"), {},
         QStringLiteral("The selected microphone is not currently available. Reconnect it or choose another input "
                        "microphone.")},
        {"no usable format", std::nullopt, {true, 0, {0, 0}, std::nullopt},
         QStringLiteral("The selected microphone did not provide a usable audio format.")},
        {"no sound server", std::nullopt, {false, 0, {0, 0}, std::nullopt},
         QStringLiteral("The sound server does not answer, so the selected microphone could not be connected.")},
        {"engine does not start", std::nullopt,
         {true, 0, {48000, 1}, AppError{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection terminated")}},
         QStringLiteral("Connection terminated")},
    };
    for (const Case& c : cases) {
        engines.next = c.script;
        logLines.clear();
        recorder->startMonitoring(c.device);
        drain();
        EXPECT_FALSE(recorder->isMonitoring()) << c.name;
        EXPECT_EQ(recorder->audioEngine(), nullptr) << c.name;
        // For the unplugged id no engine may exist; where one was made, no tap may remain
        // installed.
        EXPECT_FALSE(engines.last() && engines.last()->tapInstalled()) << c.name;
        EXPECT_TRUE(recorder->monitoringRequested()) << c.name << ": a wake or device change tries again";
        EXPECT_TRUE(recorder->monitoringRequestID()) << c.name;
        EXPECT_EQ(recorder->lastErrorMessage(), c.error) << c.name;
        EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Could not start the microphone level meter.")) << c.name;
        // The failure is logged exactly once per case, since logLines is cleared before each case.
        EXPECT_EQ(logged().filter(QStringLiteral("Failed to start monitoring: ") + c.error).size(), 1) << c.name;
    }
}

// The recording's engine also feeds the meter levels. stopMonitoring zeroes the levels but leaves
// the recording and its engine running.
TEST_F(RecorderTest, MeterCallsDuringARecordingLeaveTheRecordingAlone) {
    startRecording();
    auto engine = engines.last();
    engine->deliver(makeBuffer(4096, 1.0f));
    drain();
    ASSERT_GT(recorder->inputVolume(), 0.0f);

    recorder->stopMonitoring();
    drain();
    EXPECT_EQ(recorder->inputVolume(), 0.0f);
    EXPECT_EQ(recorder->inputPeak(), 0.0f);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::recording);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording from System Default Microphone."));
    EXPECT_FALSE(engine->stopped);

    // Starting the meter during a recording builds no second engine; it records the wish and keeps
    // the activity as recording.
    recorder->startMonitoring(std::nullopt);
    drain();
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Starting the microphone level meter…"));
    EXPECT_EQ(engines.engines.size(), 1u);
    EXPECT_TRUE(recorder->monitoringRequested());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::recording);
    recorder->stopRecording();
}

// The meter's queued block runs after the recording has started and overwrites neither the
// recording state nor its status.
TEST_F(RecorderTest, ARecordingRightAfterAMeterStartKeepsTheRecordingState) {
    recorder->startMonitoring(std::nullopt);  // its "meter is on" block is still queued
    startRecording();
    drain();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::recording);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording from System Default Microphone."));
    recorder->stopRecording();
}

}  // namespace
