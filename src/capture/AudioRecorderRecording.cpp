// Recording into a recoverable WAV file: a new engine per start with a 4096-frame tap, the
// file opened lazily by the tap, frames counted under the integrity lock, and the stop,
// cancel and reset paths.
#include "capture/AudioRecorder.h"

#include "platform/AudioFileWriter.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/PlatformTexts.h"
#include "platform/PowerEvents.h"

#include <QDir>
#include <QFile>

namespace {
constexpr int kRecordingBufferFrames = 4096;
}

void AudioRecorder::startRecording(const std::optional<QString>& deviceUID, bool allowsLivePreview,
                                   BufferHandler bufferHandler, StartAnswer answer) {
    const std::shared_ptr<InputStart> start = prepareRecordingStart(deviceUID, allowsLivePreview, std::move(bufferHandler));
    if (!start) {
        MainQueue::async([answer = std::move(answer)] { answer(std::nullopt); });
        return;
    }
    openInputInBackground(start, [this, start, answer = std::move(answer)] { answer(finishRecordingStart(start)); });
}

std::optional<QUrl> AudioRecorder::startRecording(const std::optional<QString>& deviceUID, bool allowsLivePreview,
                                                  BufferHandler bufferHandler) {
    const std::shared_ptr<InputStart> start = prepareRecordingStart(deviceUID, allowsLivePreview, std::move(bufferHandler));
    if (!start) return std::nullopt;
    openInput(*start);
    return finishRecordingStart(start);
}

std::shared_ptr<AudioRecorder::InputStart> AudioRecorder::prepareRecordingStart(const std::optional<QString>& deviceUID,
                                                                                bool allowsLivePreview,
                                                                                BufferHandler bufferHandler) {
    if (m_pendingStart) {
        Log::line(QStringLiteral("AudioRecorder: a recording start is already under way; this one is dropped"));
        return nullptr;
    }
    // The meter is not wanted any more: it does not come back after the recording.
    m_monitoringRequested = false;
    m_monitoredDeviceUID.reset();
    m_monitoringRequestID.reset();
    if (m_restartMonitoringWorkItem) m_restartMonitoringWorkItem->cancel();
    m_restartMonitoringWorkItem.reset();
    stopMonitoring();

    const QString folder = recoverableRecordingsDirectory();
    const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/Vellicor Recording - ") +
                                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                         QStringLiteral(".wav"));
    m_recordingURL = url;
    m_captureIntegrityState.begin(url);
    setLiveTranscript(QString());

    if (!QDir().mkpath(folder)) {
        failRecordingStart(AppError{QStringLiteral("Files"), 0,
                                    QStringLiteral("The folder “%1” could not be created.").arg(folder)},
                           url);
        return nullptr;
    }

    auto start = std::make_shared<InputStart>();
    // Each start is its own session: the tap, the file and late answers are tagged with it.
    const quint64 session = ++m_lastSession;
    start->session = session;
    start->url = url;
    start->allowsLivePreview = allowsLivePreview;
    start->deviceUID = deviceUID;
    start->bufferFrames = kRecordingBufferFrames;
    // The engine is torn down before the recorder goes away, so the tap never outlives it.
    start->tap = [this, url, session, handler = std::move(bufferHandler)](const AudioBuffer& buffer) {
        processRecordingBuffer(buffer, url, session, handler);
    };
    start->engine = AudioEngine::create();
    {
        QMutexLocker locker(&m_fileLock);
        m_audioFile.reset();
        m_fileSession = session;
    }
    m_pendingStart = start;
    return start;
}

std::optional<QUrl> AudioRecorder::finishRecordingStart(const std::shared_ptr<InputStart>& start) {
    m_pendingStart.reset();
    m_audioEngine = start->engine;
    m_hasInstalledTap = start->tapInstalled;
    if (start->error) {
        failRecordingStart(*start->error, start->url);
        return std::nullopt;
    }
    m_ignoreConfigurationChangesUntil = now().addMSecs(1000);
    observeConfigurationChanges(start->engine);

    setIsRecording(true);
    setIsMonitoring(false);
    setActivity(AudioCaptureActivity::recording);
    setLastStatusMessage(QStringLiteral("Recording from ") + m_activeInputName + QStringLiteral("."));
    setLastErrorMessage(std::nullopt);
    m_lastStartFailure.reset();
    // The machine waits for this recording's file to be closed before it sleeps.
    if (m_powerEvents) m_powerEvents->setSleepDelayHeld(true);

    // Asked once the recording runs: an answer for one that is not running is dropped.
    const qint64 liveResultMode = Defaults::standard().integer(QStringLiteral("LiveResultMode"));
    if (start->allowsLivePreview && (liveResultMode == 1 || liveResultMode == 2)) {
        Permissions::requestSpeechRecognitionAuthorization([self = m_self, session = start->session](AuthorizationStatus status) {
            MainQueue::async([self, session, status] {
                // An answer for a recording that has already ended, or for an earlier one, is dropped.
                if (!self || !self->m_isRecording || self->m_lastSession != session) return;
                self->startLiveRecognition(status);
            });
        });
    }
    return start->url;
}

void AudioRecorder::failRecordingStart(const AppError& error, const QUrl& url) {
    Log::line(PlatformTexts::onThisSystem(u"Failed to start AVAudioEngine recording: ") + error.description);
    m_lastStartFailure = error;
    setLastErrorMessage(error.description);
    setLastStatusMessage(QStringLiteral("Could not start recording."));
    // A start that failed measured nothing: an earlier input's format is not this one's.
    setActiveSampleRate(std::nullopt);
    setActiveChannelCount(std::nullopt);
    resetToIdle();
    deleteRecoverableRecording(url);
}

void AudioRecorder::processRecordingBuffer(const AudioBuffer& buffer, const QUrl& url, quint64 session,
                                           const BufferHandler& handler) {
    bool opened = false;
    std::optional<AppError> failure;
    {
        QMutexLocker locker(&m_fileLock);
        // Only the session that is still recording may open or write its file: a late call
        // after the teardown must neither touch a closed file nor re-create (truncate) it.
        if (session == m_fileSession) {
            AppError error;
            if (!m_audioFile) {
                m_audioFile = AudioFileWriter::create(url.toLocalFile(), buffer.format, &error);
                if (m_audioFile) opened = true;
                else failure = error;
            }
            if (m_audioFile) {
                if (!m_audioFile->write(buffer, &error)) failure = error;
                else if (buffer.frameCount > 0) m_captureIntegrityState.addFramesWritten(buffer.frameCount);
            }
        }
    }
    if (opened) {
        // The rescan reads the folder off the tap thread; only the main thread touches the recorder.
        MainQueue::runInBackground([self = m_self] {
            const FolderCounts counts = countRecoverableRecordings();
            MainQueue::async([self, counts] {
                if (self) self->publishRecoverableCounts(counts);
            });
        });
    }
    if (failure) {
        Log::line(QStringLiteral("Error writing audio engine buffer to file: ") + failure->description);
        m_captureIntegrityState.recordWriteError(failure->description);
    }

    processMeterBuffer(buffer);
    std::shared_ptr<SpeechAudioBufferRequest> request;
    {
        QMutexLocker locker(&m_recognitionLock);
        request = m_recognitionRequest;
    }
    if (request) request->append(buffer);
    if (handler) handler(buffer);
}

void AudioRecorder::stopRecording() {
    endLiveRecognition();
    if (m_audioEngine) tearDownEngine(m_audioEngine);
    publishStopped();
    setLastStatusMessage(QStringLiteral("Recording stopped; the microphone was released."));
}

void AudioRecorder::cancelRecording() {
    endLiveRecognition();
    stopRecording();
    if (m_recordingURL && QFile::exists(m_recordingURL->toLocalFile())) QFile::remove(m_recordingURL->toLocalFile());
}

void AudioRecorder::resetToIdle() {
    if (m_audioEngine) tearDownEngine(m_audioEngine);
    publishStopped();
}
