// The recorder's state, construction, published fields, the recoverable-recordings folder,
// the live text and the engine teardown shared by the meter, the recording and interruptions.
#include "capture/AudioRecorder.h"

#include "platform/AudioFileWriter.h"
#include "platform/DesktopOpener.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <atomic>

namespace {
// When set, shared() hands out this instance instead of the lazily made one. Being atomic, a test
// can install or clear it while other threads read it.
std::atomic<AudioRecorder*> g_override{nullptr};

// Regular, visible files whose extension is "wav" in any letter case.
QFileInfoList recoverableFiles(const QString& folder) {
    QFileInfoList result;
    // Directories, symlinks and dot entries are dropped here. The loop then keeps only a last
    // suffix of "wav" in any case: "take.WAV" counts, "take.wav.part" (suffix "part") does not.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        if (entry.suffix().toLower() == QLatin1String("wav") && entry.isFile() && !entry.isHidden())
            result.append(entry);
    return result;
}

// Matches by the standardized form of both URLs, not by their raw text.
bool sameFile(const QUrl& a, const QUrl& b) {
    return CaptureIntegrityState::standardized(a) == CaptureIntegrityState::standardized(b);
}
}  // namespace

AudioRecorder& AudioRecorder::shared() {
    // Checked on every call, so a test can swap its instance in and back out at any time.
    if (AudioRecorder* recorder = g_override.load()) return *recorder;
    // Made once, on first use, and never deleted, so no destructor runs at process exit.
    static AudioRecorder* instance = new AudioRecorder;  // never destroyed
    return *instance;
}

void AudioRecorder::setSharedForTesting(AudioRecorder* recorder) { g_override = recorder; }

// m_self turns null when this object is destroyed, which lets queued blocks check whether the
// recorder still exists.
AudioRecorder::AudioRecorder(QObject* parent) : QObject(parent), m_self(this) {
    // Starting at the epoch, the ignore window is already over for any current time.
    m_ignoreConfigurationChangesUntil = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    m_speechRecognizer = SpeechRecognizer::create(QLocale());

    m_powerEvents = &PowerEvents::shared();
    // Kept in m_workspaceObservers so the destructor can disconnect both explicitly.
    m_workspaceObservers.append(connect(m_powerEvents, &PowerEvents::willSleep, this, &AudioRecorder::handleWillSleep));
    m_workspaceObservers.append(connect(m_powerEvents, &PowerEvents::didWake, this, &AudioRecorder::handleDidWake));

    // A quit during a recording closes the file (kept for recovery) rather than leaving it
    // to the process's end.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AudioRecorder::closeRecordingForQuit);

    // Publishes at once when constructed on the main thread; otherwise the counts are queued.
    refreshRecoverableRecordings();
}

AudioRecorder::~AudioRecorder() {
    // A start under way ends within the engine's patience (its opening runs on the background
    // pool); its engine, never taken over, goes before the tap's recorder does.
    for (const std::shared_ptr<InputStart>& pending : {m_pendingStart, m_pendingMeterStart}) {
        if (!pending) continue;
        // Blocks until openInput has set `opened`. Only then may the start's engine be stopped and
        // dropped.
        pending->opened.get_future().wait();
        discardInput(*pending);
    }
    // Stops the tap thread before anything it uses goes away.
    endLiveRecognition();
    // nullptr targets m_audioEngine. This also closes any open file and releases the sleep-delay
    // hold.
    tearDownEngine(nullptr);
    for (const QMetaObject::Connection& connection : std::as_const(m_workspaceObservers)) disconnect(connection);
    m_workspaceObservers.clear();
}

// --- Published fields ---

#define VELLICOR_PUBLISHED_SETTER(Setter, Type, member, signal) \
    void AudioRecorder::Setter(Type value) {                    \
        Q_ASSERT(MainQueue::isMainThread());                   \
        if (member == value) return;                            \
        member = value;                                         \
        emit signal();                                          \
    }

// The equality check means rewriting the same value emits nothing. Calling publishStopped twice
// emits isRecordingChanged at most once.
VELLICOR_PUBLISHED_SETTER(setLiveTranscriptValue, const QString&, m_liveTranscript, liveTranscriptChanged)
VELLICOR_PUBLISHED_SETTER(setIsRecording, bool, m_isRecording, isRecordingChanged)
VELLICOR_PUBLISHED_SETTER(setIsMonitoring, bool, m_isMonitoring, isMonitoringChanged)
VELLICOR_PUBLISHED_SETTER(setInputVolume, float, m_inputVolume, inputVolumeChanged)
VELLICOR_PUBLISHED_SETTER(setInputPeak, float, m_inputPeak, inputPeakChanged)
VELLICOR_PUBLISHED_SETTER(setActivity, AudioCaptureActivity, m_activity, activityChanged)
VELLICOR_PUBLISHED_SETTER(setActiveInputName, const QString&, m_activeInputName, activeInputNameChanged)
VELLICOR_PUBLISHED_SETTER(setActiveSampleRate, std::optional<double>, m_activeSampleRate, activeSampleRateChanged)
VELLICOR_PUBLISHED_SETTER(setActiveChannelCount, std::optional<quint32>, m_activeChannelCount,
                          activeChannelCountChanged)
VELLICOR_PUBLISHED_SETTER(setLastStatusMessage, const QString&, m_lastStatusMessage, lastStatusMessageChanged)
VELLICOR_PUBLISHED_SETTER(setLastErrorMessage, const std::optional<QString>&, m_lastErrorMessage,
                          lastErrorMessageChanged)
VELLICOR_PUBLISHED_SETTER(setRecoveryCount, int, m_recoveryCount, recoveryCountChanged)
VELLICOR_PUBLISHED_SETTER(setRecoverableRecordingCount, int, m_recoverableRecordingCount,
                          recoverableRecordingCountChanged)
VELLICOR_PUBLISHED_SETTER(setRecoverableRecordingBytes, qint64, m_recoverableRecordingBytes,
                          recoverableRecordingBytesChanged)

#undef VELLICOR_PUBLISHED_SETTER

void AudioRecorder::onMain(std::function<void()> block) {
    // On the main thread the block runs synchronously, so the caller sees the new values as soon
    // as onMain returns.
    if (MainQueue::isMainThread()) {
        block();
        return;
    }
    // From other threads the block is queued and dropped if the recorder was destroyed before it
    // runs.
    MainQueue::async([self = m_self, block = std::move(block)] {
        if (self) block();
    });
}

void AudioRecorder::publishStopped() {
    setIsRecording(false);
    setIsMonitoring(false);
    setActivity(AudioCaptureActivity::idle);
    // Levels drop to 0 so a meter does not freeze at its last reading.
    setInputVolume(0);
    setInputPeak(0);
}

bool AudioRecorder::hasOpenAudioFile() const {
    // The tap thread opens the file under this lock, so even a plain read takes it.
    QMutexLocker locker(&m_fileLock);
    return m_audioFile != nullptr;
}

bool AudioRecorder::hasLiveRecognitionRequest() const {
    QMutexLocker locker(&m_recognitionLock);
    return m_recognitionRequest != nullptr;
}

// --- Recoverable recordings ---

QString AudioRecorder::recoverableRecordingsDirectory() {
    QString base = Paths::dataHome();
    // With no data home, the folder goes under the temporary folder instead.
    if (base.isEmpty()) base = Paths::temporary();
    // cleanPath gives the exact form that deleteRecoverableRecording and releaseRecording compare
    // parent folders against.
    return QDir::cleanPath(base + QStringLiteral("/The Vellicor/Recoverable Recordings"));
}

void AudioRecorder::revealRecoverableRecordingsFolder(std::function<void(const QString& folder)> notOpened) {
    const QString folder = recoverableRecordingsDirectory();
    // Created first so the folder can be shown even before any recording exists.
    QDir().mkpath(folder);
    DesktopOpener::shared().openFolder(folder, std::move(notOpened));
}

void AudioRecorder::deleteRecoverableRecording(const QUrl& url) {
    const QString parent = QFileInfo(CaptureIntegrityState::standardized(url).toLocalFile()).absolutePath();
    // Only a file directly in the recoverable folder is touched. A URL elsewhere, or in a
    // subfolder, returns with nothing removed and no recount.
    if (QDir::cleanPath(parent) != recoverableRecordingsDirectory()) return;
    // A failed removal is not reported; the recount shows whatever is left.
    QFile::remove(url.toLocalFile());
    if (m_recordingURL && sameFile(*m_recordingURL, url)) m_recordingURL.reset();
    refreshRecoverableRecordings();
}

void AudioRecorder::releaseRecording(const QUrl& url) {
    const QString parent = QFileInfo(CaptureIntegrityState::standardized(url).toLocalFile()).absolutePath();
    if (QDir::cleanPath(parent) != recoverableRecordingsDirectory()) return;
    // The file stays on disk but is no longer the current recording, so
    // deleteAllRecoverableRecordings may then remove it.
    if (m_recordingURL && sameFile(*m_recordingURL, url)) m_recordingURL.reset();
    refreshRecoverableRecordings();
}

AudioRecorder::FolderCounts AudioRecorder::countRecoverableRecordings() {
    FolderCounts counts;
    for (const QFileInfo& file : recoverableFiles(recoverableRecordingsDirectory())) {
        ++counts.count;
        // Two files of 1000 and 2500 bytes give count 2 and bytes 3500.
        counts.bytes += file.size();
    }
    return counts;
}

void AudioRecorder::refreshRecoverableRecordings() {
    const FolderCounts counts = countRecoverableRecordings();
    // Counting runs on the calling thread; only the publishing moves to the main thread.
    onMain([this, counts] { publishRecoverableCounts(counts); });
}

void AudioRecorder::publishRecoverableCounts(const FolderCounts& counts) {
    setRecoverableRecordingCount(counts.count);
    setRecoverableRecordingBytes(counts.bytes);
}

AudioRecorder::DeleteAllResult AudioRecorder::deleteAllRecoverableRecordings() {
    // While recording nothing is deleted, and the result reports one failure so the caller sees
    // that the request did not go through.
    if (m_isRecording) return {0, 1};
    DeleteAllResult result;
    for (const QFileInfo& file : recoverableFiles(recoverableRecordingsDirectory())) {
        const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
        // The current recording is skipped and counted neither as deleted nor as failed.
        if (m_recordingURL && sameFile(*m_recordingURL, url)) continue;
        if (QFile::remove(file.absoluteFilePath())) ++result.deleted;
        else ++result.failed;
    }
    refreshRecoverableRecordings();
    return result;
}

// --- Live text ---

void AudioRecorder::setLiveTranscript(const QString& text) {
    onMain([this, text] {
        setLiveTranscriptValue(text);
        // The notification follows the property change and carries the same text.
        NotificationCenter::defaultCenter().post(AudioRecorderNotifications::liveTranscriptChanged, text);
    });
}

// --- Engine teardown ---

void AudioRecorder::tearDownEngine(std::shared_ptr<AudioEngine> engine) {
    // An explicit engine wins; otherwise the current one is used. Either way m_audioEngine is
    // cleared below.
    std::shared_ptr<AudioEngine> target = engine ? std::move(engine) : m_audioEngine;
    // The change handler is cleared on whichever engine was observed, even one other than the
    // target, so no change callback arrives during teardown.
    if (std::shared_ptr<AudioEngine> observed = m_configurationObserver.lock())
        observed->setConfigurationChangeHandler({});
    m_configurationObserver.reset();
    // A session of 0 means no recording owns the file: this is the meter's engine.
    if (target && m_fileSession == 0) {
        // The meter's engine: no file waits for what it still holds, so the tap goes at once
        // and the stop, which waits for the sound server, runs off the main thread.
        if (m_hasInstalledTap) {
            target->removeTap();
            m_hasInstalledTap = false;
        }
        // `target` keeps the engine alive for the queued stop after m_audioEngine is dropped
        // below.
        MainQueue::runWaitingOn(MainQueue::Peer::SoundServer, [target] {
            target->stop();
            target->reset();
        });
    } else if (target) {
        // Stopped before the tap goes: the stop hands the tap what was captured until now,
        // and the file takes it before it is closed below.
        target->stop();
        if (m_hasInstalledTap) {
            target->removeTap();
            m_hasInstalledTap = false;
        }
        target->reset();
    }
    {
        // After this no tap call of the ended session can open or write the file again.
        QMutexLocker locker(&m_fileLock);
        m_audioFile.reset();
        m_fileSession = 0;
    }
    m_audioEngine.reset();
    // Released on both paths, and also when there was no engine at all.
    if (m_powerEvents) m_powerEvents->setSleepDelayHeld(false);
    // Queued even on the main thread, so isMonitoring changes only after this call returns. While
    // recording is still published, activity is left as it is.
    MainQueue::async([self = m_self] {
        if (!self) return;
        self->setIsMonitoring(false);
        if (!self->m_isRecording) self->setActivity(AudioCaptureActivity::idle);
    });
}

void AudioRecorder::closeRecordingForQuit() {
    // Only a recording is closed here; the meter is left as it is.
    if (!m_isRecording) return;
    // Recognition ends first, then the engine and file. The recording's URL is not cleared, so the
    // file stays in the recoverable folder.
    endLiveRecognition();
    tearDownEngine(nullptr);
    publishStopped();
}
