/*
 * Drives the recorder through interruptions: engine configuration changes, a lost input, system
 * sleep and wake, and restart scheduling. A recording ends on a change once the ignore window
 * after its start has passed, or at once when the input is lost. In the cases shown, ending closes
 * the file, releases the sleep delay, removes the engine observer and reports one interruption
 * message. The level meter instead pauses on sleep and restarts on wake or device change through a
 * pending work item, which a newer schedule or a stop cancels. A stale handler, or a change with
 * nothing wanted, only tears down.
 */
#include "RecorderFixture.h"

#include "support/TestEnvironment.h"

#include <QFile>

namespace {

// The same text serves as both status and error message after a sleep interruption.
const QString kSleepMessage = QStringLiteral(
    "The computer went to sleep. The Vellicor safely ended this recording and will transcribe the audio captured so far.");
const QString kDeviceMessage =
    QStringLiteral("The microphone or its audio format changed. The Vellicor safely ended this recording and will "
                   "transcribe the audio captured so far.");

// At 999 ms after the start the clock is inside the 1000 ms ignore window, so the change is
// dropped. One more millisecond reaches the window's end, and the same change then ends the
// recording.
TEST_F(RecorderTest, ConfigurationChangesInsideTheIgnoreWindowAreIgnored) {
    const QUrl url = startRecording();
    auto engine = engines.last();
    engine->deliver(makeBuffer(4096));
    clock = clock.addMSecs(999);
    ASSERT_TRUE(engine->fireConfigurationChange());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(interruptions.isEmpty());

    clock = clock.addMSecs(1);
    ASSERT_TRUE(engine->fireConfigurationChange());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::idle);
    EXPECT_EQ(recorder->lastStatusMessage(), kDeviceMessage);
    EXPECT_EQ(recorder->lastErrorMessage(), kDeviceMessage);
    EXPECT_EQ(interruptions, QStringList{kDeviceMessage});
    // The URL, the 4096 written frames and the file all remain, so the captured audio can still be
    // used. recoveryCount stays 0 because recordings are not restarted.
    EXPECT_EQ(recorder->recordingURL(), url);
    EXPECT_EQ(recorder->recoveryCount(), 0);
    EXPECT_FALSE(recorder->hasOpenAudioFile());
    EXPECT_FALSE(power.isSleepDelayHeld());
    EXPECT_FALSE(engine->hasConfigurationChangeHandler()) << "the teardown removed the observer";
    EXPECT_EQ(recorder->captureIntegrityState().snapshot(url).framesWritten, 4096);
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
}

// The clock does not move, so the change arrives inside the window, yet inputLost is acted on
// anyway.
TEST_F(RecorderTest, ALostInputEndsTheRecordingEvenInsideTheIgnoreWindow) {
    startRecording();
    ASSERT_TRUE(engines.last()->fireConfigurationChange(AudioEngine::ConfigurationChange::inputLost));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(interruptions, QStringList{kDeviceMessage});
}

TEST_F(RecorderTest, SleepDuringARecordingEndsItSafely) {
    const QUrl url = startRecording();
    engines.last()->deliver(makeBuffer(4096));
    power.sleep();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->lastStatusMessage(), kSleepMessage);
    EXPECT_EQ(recorder->lastErrorMessage(), kSleepMessage);
    EXPECT_EQ(interruptions, QStringList{kSleepMessage});
    EXPECT_EQ(recorder->recoveryCount(), 0);
    EXPECT_FALSE(power.isSleepDelayHeld()) << "the file is closed before the machine may sleep";
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));

    power.wake();  // the meter is not wanted: nothing happens
    EXPECT_EQ(recorder->recoveryCount(), 0);
    EXPECT_EQ(recorder->lastStatusMessage(), kSleepMessage);
}

// Sleep stops the meter's engine but keeps monitoringRequested true, and no interruption is
// reported for a meter. Wake counts one recovery and queues a restart that builds a second engine
// bound to the saved id.
TEST_F(RecorderTest, SleepPausesTheMeterAndWakeRestartsItWithTheSavedDevice) {
    recorder->startMonitoring(QStringLiteral("usb_mic"));
    drain();
    auto first = engines.last();
    power.sleep();
    drain();
    EXPECT_TRUE(first->stopped);
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_TRUE(recorder->monitoringRequested());
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("The level meter is paused while the computer sleeps."));
    EXPECT_TRUE(interruptions.isEmpty());

    power.wake();
    EXPECT_EQ(recorder->recoveryCount(), 1);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("The computer woke up; restarting the level meter…"));
    ASSERT_TRUE(recorder->restartMonitoringWorkItem());
    // waitUntil is needed because the restart runs later as a work item, not inside wake().
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return engines.engines.size() == 2 && recorder->isMonitoring(); }));
    EXPECT_EQ(engines.last()->boundDevice, QStringLiteral("usb_mic"));
}

TEST_F(RecorderTest, MeterDeviceChangeRestartsItOnAFreshlyObservedEngine) {
    recorder->startMonitoring(std::nullopt);
    drain();
    auto first = engines.last();
    // Two seconds place this change outside the first engine's ignore window, so it is acted on.
    clock = clock.addSecs(2);
    ASSERT_TRUE(first->fireConfigurationChange());
    EXPECT_EQ(recorder->recoveryCount(), 1);
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Microphone changed; restarting the level meter…"));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return first->stopped.load(); })) << "the meter's stop runs off the main thread";
    // fireConfigurationChange returns false once the engine has no handler left.
    EXPECT_FALSE(first->fireConfigurationChange()) << "the teardown removed the old engine's observer";

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return engines.engines.size() == 2 && recorder->isMonitoring(); }));
    auto second = engines.last();
    ASSERT_NE(second, first);
    // The new engine's start opens a fresh window at clock + 1000 ms. The clock has not moved, so
    // the second change falls inside it and recoveryCount stays at 1.
    EXPECT_EQ(recorder->ignoreConfigurationChangesUntil(), clock.addMSecs(1000)) << "a new ignore window";
    ASSERT_TRUE(second->fireConfigurationChange());  // inside the new window
    EXPECT_EQ(recorder->recoveryCount(), 1);
    recorder->stopMonitoring();
}

TEST_F(RecorderTest, ChangesOfAReplacedEngineOrWithNothingWantedOnlyTearDown) {
    recorder->startMonitoring(std::nullopt);
    drain();
    auto meter = engines.last();
    // Copies the meter engine's handler before the recording replaces that engine, so it can be
    // called afterwards as a stale observer.
    const AudioEngine::ConfigurationChangeHandler stale = meter->configurationChangeHandler();
    startRecording();
    // Five seconds put both stale calls outside any window, so only their origin from the old
    // engine keeps them from acting.
    clock = clock.addSecs(5);
    stale(AudioEngine::ConfigurationChange::changed);
    stale(AudioEngine::ConfigurationChange::inputLost);
    EXPECT_TRUE(recorder->isRecording()) << "a change of the meter's old engine must not end the recording";
    recorder->stopRecording();

    // Nothing wanted: the change only tears the engine down.
    recorder->startMonitoring(std::nullopt);
    drain();
    auto engine = engines.last();
    recorder->stopMonitoring();
    // Called directly with neither meter nor recording wanted: no recovery is counted and the
    // engine is released.
    recorder->handleConfigurationChange();
    EXPECT_EQ(recorder->recoveryCount(), 0);
    EXPECT_EQ(recorder->audioEngine(), nullptr);
}

TEST_F(RecorderTest, StoppingTheMeterCancelsItsPendingRestart) {
    recorder->startMonitoring(std::nullopt);
    drain();
    power.sleep();
    power.wake();
    const std::shared_ptr<WorkItem> pending = recorder->restartMonitoringWorkItem();
    ASSERT_TRUE(pending);
    // Scheduling again while an item is pending cancels the old item and stores a new one.
    recorder->scheduleMonitoringRestart(30);
    EXPECT_TRUE(pending->isCancelled()) << "a newer schedule replaces the older one";
    const std::shared_ptr<WorkItem> newer = recorder->restartMonitoringWorkItem();
    recorder->stopMonitoring();
    EXPECT_TRUE(newer->isCancelled());
    EXPECT_EQ(recorder->restartMonitoringWorkItem(), nullptr);
    // Wake while a recording runs does nothing either.
    startRecording();
    // Because a recording is running, wake leaves recoveryCount at the 1 from the earlier wake.
    power.wake();
    EXPECT_EQ(recorder->recoveryCount(), 1);
    recorder->stopRecording();
}

}  // namespace
