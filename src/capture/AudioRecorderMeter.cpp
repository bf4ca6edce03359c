// The level meter: its own engine with a 2048-frame tap, the permission answer tagged with
// its request, and the smoothed levels published on the main thread.
#include "capture/AudioRecorder.h"

#include "capture/LevelMeter.h"
#include "platform/Log.h"
#include "platform/PlatformTexts.h"

namespace {
constexpr int kMeterBufferFrames = 2048;
}

void AudioRecorder::startMonitoring(const std::optional<QString>& deviceUID) {
    m_monitoringRequested = true;
    m_monitoredDeviceUID = deviceUID;
    if (m_restartMonitoringWorkItem) m_restartMonitoringWorkItem->cancel();
    onMain([this] {
        setLastStatusMessage(QStringLiteral("Starting the microphone level meter…"));
        setLastErrorMessage(std::nullopt);
    });

    const QUuid requestID = QUuid::createUuid();
    m_monitoringRequestID = requestID;

    switch (Permissions::microphoneStatus()) {
    case AuthorizationStatus::notDetermined:
        Permissions::requestMicrophoneAccess([self = m_self, requestID, deviceUID](AuthorizationStatus status) {
            MainQueue::async([self, requestID, deviceUID, status] {
                if (self) self->continueStartMonitoring(status == AuthorizationStatus::authorized, requestID, deviceUID);
            });
        });
        return;
    case AuthorizationStatus::authorized:
        continueStartMonitoring(true, requestID, deviceUID);
        return;
    case AuthorizationStatus::denied:
    case AuthorizationStatus::restricted:
        continueStartMonitoring(false, requestID, deviceUID);
        return;
    }
}

void AudioRecorder::continueStartMonitoring(bool granted, const QUuid& requestID,
                                            const std::optional<QString>& deviceUID) {
    // A stale answer: the meter was stopped or started again meanwhile.
    if (!m_monitoringRequestID || *m_monitoringRequestID != requestID) return;
    if (!m_monitoringRequested || m_isRecording || m_pendingStart) return;

    if (!granted) {
        m_monitoringRequested = false;
        m_monitoringRequestID.reset();
        onMain([this] {
            setLastErrorMessage(
                PlatformTexts::onThisSystem(
                    u"Microphone access is not allowed. Open Speech Health to review the permission."));
            setLastStatusMessage(QStringLiteral("The microphone level meter could not start."));
        });
        return;
    }
    // One opening at a time: the one under way starts the newest wish when it ends.
    if (m_pendingMeterStart) return;

    tearDownEngine(nullptr);
    auto start = std::make_shared<InputStart>();
    start->deviceUID = deviceUID;
    start->bufferFrames = kMeterBufferFrames;
    // The engine is torn down before the recorder goes away, so the tap never outlives it.
    start->tap = [this](const AudioBuffer& buffer) { processMeterBuffer(buffer); };
    start->engine = AudioEngine::create();
    start->meterRequestID = requestID;
    m_pendingMeterStart = start;
    openInputInBackground(start, [this, start] { finishMeterStart(start); });
}

void AudioRecorder::finishMeterStart(const std::shared_ptr<InputStart>& start) {
    m_pendingMeterStart.reset();
    // Stopped, taken over by a recording, or asked again (another microphone) meanwhile: this
    // engine goes, and the newest wish, if any, starts now.
    if (!m_monitoringRequested || m_isRecording || m_pendingStart || m_monitoringRequestID != start->meterRequestID) {
        discardInput(*start);
        if (m_monitoringRequested && m_monitoringRequestID)
            continueStartMonitoring(true, *m_monitoringRequestID, m_monitoredDeviceUID);
        return;
    }
    m_audioEngine = start->engine;
    m_hasInstalledTap = start->tapInstalled;
    if (start->error) {
        failMonitoringStart(*start->error);
        return;
    }
    m_ignoreConfigurationChangesUntil = now().addMSecs(1000);
    observeConfigurationChanges(start->engine);
    setIsMonitoring(true);
    setActivity(AudioCaptureActivity::monitoring);
    setLastStatusMessage(QStringLiteral("Microphone level meter is on."));
}

void AudioRecorder::failMonitoringStart(const AppError& error) {
    Log::line(QStringLiteral("Failed to start monitoring: ") + error.description);
    tearDownEngine(nullptr);
    setLastErrorMessage(error.description);
    setLastStatusMessage(QStringLiteral("Could not start the microphone level meter."));
    // It measured nothing: an earlier input's format is not this one's.
    setActiveSampleRate(std::nullopt);
    setActiveChannelCount(std::nullopt);
}

void AudioRecorder::stopMonitoring() {
    m_monitoringRequested = false;
    m_monitoringRequestID.reset();
    if (m_restartMonitoringWorkItem) m_restartMonitoringWorkItem->cancel();
    m_restartMonitoringWorkItem.reset();
    if (m_audioEngine && !m_isRecording) tearDownEngine(m_audioEngine);
    onMain([this] {
        setInputVolume(0);
        setInputPeak(0);
        if (m_isRecording) return;
        setIsMonitoring(false);
        setActivity(AudioCaptureActivity::idle);
        setLastStatusMessage(QStringLiteral("Microphone level meter is off."));
    });
}

void AudioRecorder::processMeterBuffer(const AudioBuffer& buffer) {
    const std::optional<LevelMeter::Levels> levels = LevelMeter::measure(buffer);
    if (!levels) return;
    MainQueue::async([self = m_self, levels = *levels] {
        if (self) self->applyMeterLevels(levels.level, levels.peak);
    });
}

void AudioRecorder::applyMeterLevels(float level, float peak) {
    setInputVolume(LevelMeter::smoothedVolume(m_inputVolume, level));
    setInputPeak(LevelMeter::smoothedPeak(m_inputPeak, peak));
}
