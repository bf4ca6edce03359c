// Interruptions: sleep and wake, configuration changes of the current engine, the safe end
// of a recording with "AudioRecorderInterrupted", and the delayed restart of the meter.
#include "capture/AudioRecorder.h"

#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"

namespace {
QString sleepMessage() {
    return PlatformTexts::onThisSystem(u"The Mac went to sleep. The Vellicor safely ended this recording and will "
                                       u"transcribe the audio captured so far.");
}
const QString kDeviceChangeMessage =
    QStringLiteral("The microphone or its audio format changed. The Vellicor safely ended this recording and will "
                   "transcribe the audio captured so far.");
}  // namespace

// Sleep ends a running recording through interruptRecording. A meter alone is torn down but
// m_monitoringRequested stays set, which is what lets handleDidWake bring it back.
void AudioRecorder::handleWillSleep() {
    if (m_isRecording) {
        interruptRecording(sleepMessage());
    } else if (m_monitoringRequested) {
        tearDownEngine(nullptr);
        setLastStatusMessage(PlatformTexts::onThisSystem(u"The level meter is paused while the Mac sleeps."));
    }
}

// Only a meter that is still wanted comes back; a recording ended by sleep is never resumed. The
// restart waits one second and counts as one recovery.
void AudioRecorder::handleDidWake() {
    if (!m_monitoringRequested || m_isRecording) return;
    setRecoveryCount(m_recoveryCount + 1);
    setLastStatusMessage(PlatformTexts::onThisSystem(u"The Mac woke up; restarting the level meter…"));
    scheduleMonitoringRestart(1.0);
}

// Only one engine is observed at a time: the previous one's handler is cleared first, and a null
// engine just stops observing.
void AudioRecorder::observeConfigurationChanges(const std::shared_ptr<AudioEngine>& engine) {
    if (std::shared_ptr<AudioEngine> observed = m_configurationObserver.lock())
        observed->setConfigurationChangeHandler({});
    m_configurationObserver.reset();
    if (!engine) return;
    // The handler holds the engine weakly, so it keeps no engine alive. It acts only while that
    // engine is still m_audioEngine, so a late change from a replaced engine is dropped.
    engine->setConfigurationChangeHandler(
        [self = m_self, weakEngine = std::weak_ptr<AudioEngine>(engine)](AudioEngine::ConfigurationChange change) {
            std::shared_ptr<AudioEngine> changed = weakEngine.lock();
            if (!self || !changed || changed != self->m_audioEngine) return;
            self->handleConfigurationChange(change);
        });
    m_configurationObserver = engine;
}

void AudioRecorder::handleConfigurationChange(AudioEngine::ConfigurationChange change) {
    // Changes right after a start are the platform settling; a lost input is never one of
    // them, or a recording would stay "recording" with no audio arriving.
    if (change != AudioEngine::ConfigurationChange::inputLost && now() < m_ignoreConfigurationChangesUntil) return;
    // A recording is ended, a wanted meter is restarted after half a second, and with neither
    // wanted the engine is simply released.
    if (m_isRecording) {
        interruptRecording(kDeviceChangeMessage);
    } else if (m_monitoringRequested) {
        setRecoveryCount(m_recoveryCount + 1);
        setLastStatusMessage(QStringLiteral("Microphone changed; restarting the level meter…"));
        tearDownEngine(nullptr);
        scheduleMonitoringRestart(0.5);
    } else {
        tearDownEngine(nullptr);
    }
}

// Does nothing unless recording, so a second sleep or change notice after the first has no effect.
// The same message becomes the error, the status and the notification's object.
void AudioRecorder::interruptRecording(const QString& message) {
    if (!m_isRecording) return;
    tearDownEngine(nullptr);
    publishStopped();
    setLastErrorMessage(message);
    setLastStatusMessage(message);
    NotificationCenter::defaultCenter().post(AudioRecorderNotifications::interrupted, message);
}

// A newer schedule cancels the pending one, so only the latest delay fires. The work checks again
// when it runs: if the meter was stopped or a recording began meanwhile, nothing starts. It reuses
// the last m_monitoredDeviceUID.
void AudioRecorder::scheduleMonitoringRestart(double seconds) {
    if (m_restartMonitoringWorkItem) m_restartMonitoringWorkItem->cancel();
    m_restartMonitoringWorkItem = MainQueue::asyncAfterCancellable(seconds, [self = m_self] {
        if (!self || !self->m_monitoringRequested || self->m_isRecording) return;
        self->startMonitoring(self->m_monitoredDeviceUID);
    });
}
