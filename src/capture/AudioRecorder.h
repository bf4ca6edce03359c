#pragma once

#include "capture/AudioCaptureActivity.h"
#include "capture/CaptureIntegrityState.h"
#include "capture/MicrophoneDevice.h"
#include "platform/AppError.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioEngine.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/SpeechRecognizer.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class AudioFileWriter;
class PowerEvents;

// The application's one audio-capture service. Its engine serves either the level meter or
// a recording (with the optional on-device live preview); recordings go into the recoverable
// folder and stay there until the pipeline deletes or releases them.
//
// Operations are called on the main thread (setLiveTranscript from any thread). Published
// fields are written on the main thread only, each with its change signal. The audio tap
// thread touches only the open file (under its own lock), the capture-integrity record
// (under its lock), the live request (under its lock), the meter's entry point and the
// caller's buffer handler.
//
// The implementation is split by concern: AudioRecorder.cpp (state, recoverable folder,
// teardown), AudioRecorderMeter.cpp, AudioRecorderDevices.cpp, AudioRecorderRecording.cpp,
// AudioRecorderLivePreview.cpp and AudioRecorderInterruptions.cpp.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    // Receives every captured buffer on the tap thread.
    using BufferHandler = std::function<void(const AudioBuffer& buffer)>;
    struct DeleteAllResult {
        int deleted = 0;
        int failed = 0;
        bool operator==(const DeleteAllResult&) const = default;
    };

    // Created on first use, never destroyed.
    static AudioRecorder& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the shared one).
    static void setSharedForTesting(AudioRecorder* recorder);

    // Uses PowerEvents::shared() for sleep and wake, and a recognizer for the current locale.
    explicit AudioRecorder(QObject* parent = nullptr);
    ~AudioRecorder() override;

    // --- Published fields (main thread) ---
    QString liveTranscript() const { return m_liveTranscript; }
    bool isRecording() const { return m_isRecording; }
    bool isMonitoring() const { return m_isMonitoring; }
    float inputVolume() const { return m_inputVolume; }
    float inputPeak() const { return m_inputPeak; }
    AudioCaptureActivity activity() const { return m_activity; }
    QString activeInputName() const { return m_activeInputName; }
    std::optional<double> activeSampleRate() const { return m_activeSampleRate; }
    std::optional<quint32> activeChannelCount() const { return m_activeChannelCount; }
    QString lastStatusMessage() const { return m_lastStatusMessage; }
    std::optional<QString> lastErrorMessage() const { return m_lastErrorMessage; }
    int recoveryCount() const { return m_recoveryCount; }
    int recoverableRecordingCount() const { return m_recoverableRecordingCount; }
    qint64 recoverableRecordingBytes() const { return m_recoverableRecordingBytes; }

    // --- Plain fields, readable for diagnostics and tests ---
    CaptureIntegrityState& captureIntegrityState() { return m_captureIntegrityState; }
    std::optional<QUrl> recordingURL() const { return m_recordingURL; }
    // Why the last start of a recording failed; none once one started.
    const std::optional<AppError>& lastStartFailure() const { return m_lastStartFailure; }
    std::shared_ptr<AudioEngine> audioEngine() const { return m_audioEngine; }
    bool hasInstalledTap() const { return m_hasInstalledTap; }
    std::optional<QUuid> monitoringRequestID() const { return m_monitoringRequestID; }
    bool monitoringRequested() const { return m_monitoringRequested; }
    std::optional<QString> monitoredDeviceUID() const { return m_monitoredDeviceUID; }
    QDateTime ignoreConfigurationChangesUntil() const { return m_ignoreConfigurationChangesUntil; }
    std::shared_ptr<WorkItem> restartMonitoringWorkItem() const { return m_restartMonitoringWorkItem; }
    bool hasOpenAudioFile() const;
    bool hasLiveRecognitionRequest() const;
    bool hasLiveRecognitionTask() const { return m_recognitionTask != nullptr; }

    // --- Recoverable recordings ---
    // $XDG_DATA_HOME/The Vellicor/Recoverable Recordings (the temporary folder when there is
    // no data folder); not created here.
    static QString recoverableRecordingsDirectory();
    // Opens the folder (made if missing) in the file manager; where nothing opened it,
    // `notOpened` (when set) is called later, on the GUI thread, with the folder's path.
    static void revealRecoverableRecordingsFolder(std::function<void(const QString& folder)> notOpened = {});
    void deleteRecoverableRecording(const QUrl& url);
    void releaseRecording(const QUrl& url);
    // Recounts the folder; callable from any thread, publishes on the main thread.
    void refreshRecoverableRecordings();
    DeleteAllResult deleteAllRecoverableRecordings();

    // --- Level meter ---
    void startMonitoring(const std::optional<QString>& deviceUID);
    void stopMonitoring();
    // Tap thread: turns one buffer into levels handed to the main queue.
    void processMeterBuffer(const AudioBuffer& buffer);

    // --- Recording ---
    // Receives the URL of the new recording, or nothing when it could not start (published).
    using StartAnswer = std::function<void(const std::optional<QUrl>& url)>;
    // Starts a recording and answers on the main thread. The sound server is asked on the
    // background pool, so one that hangs holds neither the caller nor the window;
    // the start then gives up after the engine's patience. A start asked for while another is
    // under way answers nothing (none).
    void startRecording(const std::optional<QString>& deviceUID, bool allowsLivePreview, BufferHandler bufferHandler,
                        StartAnswer answer);
    // The same, waiting for the sound server (up to the engine's patience) on the calling
    // thread: for tools and tests that have nothing else to do meanwhile.
    std::optional<QUrl> startRecording(const std::optional<QString>& deviceUID, bool allowsLivePreview,
                                       BufferHandler bufferHandler);
    // A start is under way: its engine is being opened off the main thread.
    bool isStartingRecording() const { return m_pendingStart != nullptr; }
    void stopRecording();
    void cancelRecording();
    void resetToIdle();
    // Stops the engine (the given one, else the current one; its tap still gets what was
    // captured until then), removes the tap, drops the engine and closes the file.
    void tearDownEngine(std::shared_ptr<AudioEngine> engine);

    // --- Live preview ---
    // Any thread; applied on the main thread.
    void setLiveTranscript(const QString& text);
    void startLiveRecognition(AuthorizationStatus authorizationStatus);
    void handleLiveRecognitionResult(const std::optional<SpeechRecognitionResult>& result,
                                     const std::optional<AppError>& error);

    // --- Devices (class-level) ---
    // Sources with input, monitors left out, sorted by name (case-insensitive, locale-aware).
    static QList<MicrophoneDevice> inputDevices();
    // The sound server's index of the source with this id, monitors included.
    static std::optional<quint32> deviceID(const QString& uid);
    // Points the engine's input at the device; nothing for none or empty (system default).
    static std::optional<AppError> bindInputDevice(const std::optional<QString>& uid, AudioEngine& engine);
    // The input's own format, or error code 1 when its rate or channel count is 0.
    static std::optional<AudioFormat> validatedInputFormat(AudioEngine& engine, AppError* error);
    void publishActiveInput(const std::optional<QString>& deviceUID, const AudioFormat& format);
    // Seconds of audio in the file, 0 when unknown.
    static double audioFileDuration(const QUrl& url);

    // --- Interruptions ---
    void handleWillSleep();
    void handleDidWake();
    void observeConfigurationChanges(const std::shared_ptr<AudioEngine>& engine);
    void handleConfigurationChange(AudioEngine::ConfigurationChange change = AudioEngine::ConfigurationChange::changed);
    void interruptRecording(const QString& message);
    void scheduleMonitoringRestart(double seconds);

    // Test seam: the clock behind the configuration-change ignore window.
    void setClockForTesting(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void liveTranscriptChanged();
    void isRecordingChanged();
    void isMonitoringChanged();
    void inputVolumeChanged();
    void inputPeakChanged();
    void activityChanged();
    void activeInputNameChanged();
    void activeSampleRateChanged();
    void activeChannelCountChanged();
    void lastStatusMessageChanged();
    void lastErrorMessageChanged();
    void recoveryCountChanged();
    void recoverableRecordingCountChanged();
    void recoverableRecordingBytesChanged();

private:
    // Published setters: main thread only; each emits its signal when the value changes.
    void setLiveTranscriptValue(const QString& value);
    void setIsRecording(bool value);
    void setIsMonitoring(bool value);
    void setInputVolume(float value);
    void setInputPeak(float value);
    void setActivity(AudioCaptureActivity value);
    void setActiveInputName(const QString& value);
    void setActiveSampleRate(std::optional<double> value);
    void setActiveChannelCount(std::optional<quint32> value);
    void setLastStatusMessage(const QString& value);
    void setLastErrorMessage(const std::optional<QString>& value);
    void setRecoveryCount(int value);
    void setRecoverableRecordingCount(int value);
    void setRecoverableRecordingBytes(qint64 value);
    // Runs `block` now on the main thread, else queues it (dropped if the recorder is gone).
    void onMain(std::function<void()> block);
    void publishStopped();
    struct FolderCounts {
        int count = 0;
        qint64 bytes = 0;
    };
    // Reads the folder only; safe on any thread.
    static FolderCounts countRecoverableRecordings();
    void publishRecoverableCounts(const FolderCounts& counts);
    // Quitting during a recording: close the file so it is complete, and keep it.
    void closeRecordingForQuit();

    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

    // Meter.
    void continueStartMonitoring(bool granted, const QUuid& requestID, const std::optional<QString>& deviceUID);
    void applyMeterLevels(float level, float peak);

    // Opening an engine's input, for a recording or the meter, in three steps: prepared on the
    // main thread, the sound server's round trips (openInput) on the background pool or the
    // calling thread, the outcome applied on the main thread.
    struct InputStart {
        std::optional<QString> deviceUID;
        int bufferFrames = 0;
        AudioEngine::TapBlock tap;
        std::shared_ptr<AudioEngine> engine;
        // A recording's.
        quint64 session = 0;
        QUrl url;
        bool allowsLivePreview = false;
        // The meter's.
        QUuid meterRequestID;
        // The outcome of openInput(); `opened` is set once it is there.
        bool tapInstalled = false;
        std::optional<AppError> error;
        std::promise<void> opened;
    };
    void openInput(InputStart& start);
    // openInput() on the background pool, then `then` on the main thread (dropped when the
    // recorder went first: its destructor waits for the opening and tears the engine down).
    void openInputInBackground(const std::shared_ptr<InputStart>& start, std::function<void()> then);
    // Stops and drops the engine of a start that is not wanted any more.
    static void discardInput(InputStart& start);
    std::shared_ptr<InputStart> prepareRecordingStart(const std::optional<QString>& deviceUID, bool allowsLivePreview,
                                                      BufferHandler bufferHandler);
    std::optional<QUrl> finishRecordingStart(const std::shared_ptr<InputStart>& start);
    void finishMeterStart(const std::shared_ptr<InputStart>& start);
    void failMonitoringStart(const AppError& error);

    // Recording tap, on the tap thread.
    void processRecordingBuffer(const AudioBuffer& buffer, const QUrl& url, quint64 session,
                                const BufferHandler& handler);
    void failRecordingStart(const AppError& error, const QUrl& url);

    // Live preview.
    void endLiveRecognition();
    void reportLiveRecognitionUnavailable();

    // Weak handle for blocks handed to the main queue from other threads.
    QPointer<AudioRecorder> m_self;
    std::shared_ptr<AudioEngine> m_audioEngine;
    // The starts under way, until their outcome is applied.
    std::shared_ptr<InputStart> m_pendingStart;
    std::shared_ptr<InputStart> m_pendingMeterStart;
    // The open recording file. Opened on the tap thread, closed on the main thread: both under
    // m_fileLock, and only for the recording session that opened it (m_fileSession).
    mutable QMutex m_fileLock;
    std::unique_ptr<AudioFileWriter> m_audioFile;
    quint64 m_fileSession = 0;
    quint64 m_lastSession = 0;
    std::optional<QUrl> m_recordingURL;
    bool m_hasInstalledTap = false;
    std::optional<QUuid> m_monitoringRequestID;
    bool m_monitoringRequested = false;
    std::optional<QString> m_monitoredDeviceUID;
    std::weak_ptr<AudioEngine> m_configurationObserver;
    QDateTime m_ignoreConfigurationChangesUntil;
    std::shared_ptr<WorkItem> m_restartMonitoringWorkItem;
    CaptureIntegrityState m_captureIntegrityState;
    QList<QMetaObject::Connection> m_workspaceObservers;
    PowerEvents* m_powerEvents = nullptr;
    std::shared_ptr<SpeechRecognizer> m_speechRecognizer;
    // Written on the main thread, read by the tap thread: under m_recognitionLock.
    mutable QMutex m_recognitionLock;
    std::shared_ptr<SpeechAudioBufferRequest> m_recognitionRequest;
    std::shared_ptr<SpeechRecognitionTask> m_recognitionTask;
    std::function<QDateTime()> m_clock;

    QString m_liveTranscript;
    bool m_isRecording = false;
    bool m_isMonitoring = false;
    float m_inputVolume = 0;
    float m_inputPeak = 0;
    AudioCaptureActivity m_activity = AudioCaptureActivity::idle;
    QString m_activeInputName = MicrophoneDevice::systemDefaultName();
    std::optional<double> m_activeSampleRate;
    std::optional<quint32> m_activeChannelCount;
    QString m_lastStatusMessage = QStringLiteral("Microphone is idle.");
    std::optional<QString> m_lastErrorMessage;
    std::optional<AppError> m_lastStartFailure;
    int m_recoveryCount = 0;
    int m_recoverableRecordingCount = 0;
    qint64 m_recoverableRecordingBytes = 0;
};
