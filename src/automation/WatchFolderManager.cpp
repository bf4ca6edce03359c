/*
 * Watches one folder and transcribes the audio and video files that appear in it, one job at a
 * time, keeping its settings in the standard defaults store. Folder events, timers and user
 * actions only start a single-shot scan timer. Each scan lists regular files with accepted names,
 * fingerprints them as path, size and modification time, and queues a file only when two scans in
 * a row see the same fingerprint. processNext hands the queue head to m_runner, and
 * finishProcessing removes it, records the result and starts the next. Fingerprints already
 * completed (persisted across launches) or handled in this session are skipped, so a file is not
 * queued twice.
 */
#include "automation/WatchFolderManager.h"

#include "platform/Defaults.h"
#include "platform/DesktopOpener.h"
#include "platform/FolderEvents.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "transcription/DictationPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {
// Keys in the defaults store; kFolderKey holds the folder path as encoded bytes, as written by
// useFolder and read back by the constructor.
const QString kEnabledKey = QStringLiteral("WatchFolderEnabled");
const QString kFolderKey = QStringLiteral("WatchFolderBookmark");
const QString kTrashKey = QStringLiteral("WatchFolderMoveToTrashAfterSuccess");
const QString kCompletedKey = QStringLiteral("WatchFolderCompletedFingerprints");

// A function-local static, so the test override is null until a test installs one; shared() checks
// it first.
WatchFolderManager*& testInstance() {
    static WatchFolderManager* instance = nullptr;
    return instance;
}

// Rounds to the nearest millisecond and turns zero or negative waits into 0, e.g. 0.8 s gives 800
// ms and 0.0004 s gives 0.
int milliseconds(double seconds) { return seconds <= 0 ? 0 : int(seconds * 1000.0 + 0.5); }

QString folderName(const QString& path) { return QFileInfo(path).fileName(); }

// A null pipeline answers noPipeline, so the file waits and is retried instead of being counted as
// failed.
WatchFolderManager::JobStart runOnPipeline(DictationPipeline* pipeline, const QString& path,
                                           std::function<void(bool)> completion) {
    if (!pipeline) return WatchFolderManager::JobStart::noPipeline;
    return pipeline->transcribeFile(path, std::move(completion)) ? WatchFolderManager::JobStart::accepted
                                                                  : WatchFolderManager::JobStart::refused;
}

// A modal directory picker; cancelling or an empty selection gives nullopt, otherwise the first
// selected path.
std::optional<QString> askForFolder(const QString& startAt) {
    QFileDialog dialog(nullptr, QStringLiteral("Choose a Folder to Watch"), startAt);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Watch This Folder"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Nanoseconds are added to the seconds, so a rewrite within the same second with the same size can
// still give a new fingerprint. For example, size 2048 and mtime 1000.25 s give
// "/w/a.mp3|2048|1000.25".
QString fingerprintOf(const QString& path, const struct stat& info) {
    const double modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    return path + QLatin1Char('|') + QString::number(qint64(info.st_size)) + QLatin1Char('|') +
           WatchFolderManager::formatSeconds(modified);
}
}  // namespace

// A test instance installed with setSharedForTesting takes priority; otherwise a single instance
// is created on first use.
WatchFolderManager& WatchFolderManager::shared() {
    if (WatchFolderManager* installed = testInstance()) return *installed;
    static auto* manager = new WatchFolderManager;  // never destroyed
    return *manager;
}

void WatchFolderManager::setSharedForTesting(WatchFolderManager* manager) { testInstance() = manager; }

WatchFolderManager::WatchFolderManager() : WatchFolderManager(Timing{}) {}

WatchFolderManager::WatchFolderManager(Timing timing, QObject* parent)
    : QObject(parent),
      m_timing(timing),
      m_watchURL(Paths::documents() + QStringLiteral("/Murmelo Watch")),
      m_lastEvent(QStringLiteral("Watch folder is off")),
      m_lookAgainDelay(timing.lookAgain),
      m_runner(pipelineRunner()),
      m_chooser(askForFolder) {
    // Single-shot: starting the timer again replaces its pending wait, so a burst of folder events
    // collapses into one scan after the last debounce.
    m_scanTimer.setSingleShot(true);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { scanFolder(); });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { processNext(); });

    m_moveToTrashAfterSuccess = defaults().boolValue(kTrashKey);
    // Duplicates in the stored list are dropped, so m_completedOrder and the set hold the same
    // entries, still in stored order, oldest first.
    for (const QString& stored : defaults().stringArray(kCompletedKey).value_or(QStringList())) {
        if (m_completedFingerprints.contains(stored)) continue;
        m_completedFingerprints.insert(stored);
        m_completedOrder.append(stored);
    }
    // The folder is kept as its path (UTF-8 bytes); anything that is not an absolute path
    // leaves the default folder in place and the stored value as it is.
    if (const std::optional<QByteArray> stored = defaults().data(kFolderKey)) {
        const QString path = QFile::decodeName(*stored);
        // cleanPath removes trailing slashes and dot segments, so setWatchURL compares equal paths
        // as equal.
        if (!stored->isEmpty() && QDir::isAbsolutePath(path)) m_watchURL = QDir::cleanPath(path);
    }
}

WatchFolderManager::~WatchFolderManager() = default;

Defaults& WatchFolderManager::defaults() const { return Defaults::standard(); }

const QSet<QString>& WatchFolderManager::allowedExtensions() {
    static const QSet<QString> extensions{QStringLiteral("aac"), QStringLiteral("aif"), QStringLiteral("aiff"),
                                          QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("mp3"),
                                          QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("wav")};
    return extensions;
}

// Hidden names and names without an extension are rejected. "Talk.MP3" passes through its
// lowercased extension "mp3". ".mp3", "mp3" and "a." all fail. "a.tar.wav" is judged by "wav"
// alone.
bool WatchFolderManager::isCandidateName(const QString& fileName) {
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.'))) return false;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return false;
    return allowedExtensions().contains(fileName.mid(dot + 1).toLower());
}

// to_chars with a format but no precision writes the shortest fixed-notation text that reads back
// as the same double. Whole numbers get ".0", e.g. 12 gives "12.0" and 1.5 stays "1.5". A value
// needing more than 64 characters, such as 1e100, fails to convert and comes out as "0.0".
QString WatchFolderManager::formatSeconds(double seconds) {
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ec == std::errc() ? result.ptr - buffer : 0);
    if (text.isEmpty()) text = QStringLiteral("0");
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Uses lstat, so a symbolic link is described by itself. This matches the scan's
// AT_SYMLINK_NOFOLLOW, and the same path gets the same text.
std::optional<QString> WatchFolderManager::fingerprint(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return fingerprintOf(path, info);
}

// The value is written to defaults even when it is unchanged; only a real change emits the signal.
void WatchFolderManager::setMoveToTrashAfterSuccess(bool value) {
    defaults().set(kTrashKey, value);
    if (m_moveToTrashAfterSuccess == value) return;
    m_moveToTrashAfterSuccess = value;
    emit moveToTrashAfterSuccessChanged();
}

// The folder and any missing parents are created first, so the event watch has something to open.
// On failure, watching stays off and the enabled setting becomes false.
void WatchFolderManager::startWatching() {
    if (m_isWatching) return;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(m_watchURL).toStdString()), error);
    if (error) {
        failStart(QStringLiteral("Cannot open folder: ") + QString::fromLocal8Bit(error.message()));
        return;
    }
    QString watchError;
    m_source = FolderEvents::watch(m_watchURL, &watchError);
    if (!m_source) {
        Log::line(QStringLiteral("WatchFolderManager: cannot watch the folder: %1").arg(watchError));
        failStart(QStringLiteral("Cannot watch this folder"));
        return;
    }
    listenToFolderEvents();
    // A new watch session starts its unreadable-folder backoff from the first delay.
    m_lookAgainDelay = m_timing.lookAgain;
    setWatching(true);
    defaults().set(kEnabledKey, true);
    setLastEvent(QStringLiteral("Watching ") + folderName(m_watchURL));
    // The first scan finds files already present, but each still needs a second matching scan
    // before it is queued.
    scheduleScan(m_timing.debounce);
}

void WatchFolderManager::failStart(const QString& status) {
    setLastEvent(status, true);
    defaults().set(kEnabledKey, false);
}

// keepEnabled leaves the stored enabled flag as it is. useFolder relies on this while it switches
// folders. The queue and any running job are kept: a result arriving later is still recorded, and
// processNext does nothing until watching resumes.
void WatchFolderManager::stopWatching(bool keepEnabled) {
    m_scanTimer.stop();
    m_folderUnreadable = false;
    m_lookAgainDelay = m_timing.lookAgain;
    m_source.reset();
    m_parentSource.reset();
    setWatching(false);
    if (!keepEnabled) defaults().set(kEnabledKey, false);
    setLastEvent(QStringLiteral("Watch folder is off"));
}

void WatchFolderManager::chooseFolder() {
    // A dialog given a folder that does not exist opens wherever the process was started.
    const QString startAt = QFileInfo(m_watchURL).isDir() ? m_watchURL : Paths::home();
    // m_chooser is the dialog unless a test replaced it. nullopt or an empty path means cancelled
    // and changes nothing.
    const std::optional<QString> chosen = m_chooser(startAt);
    if (!chosen || chosen->isEmpty()) return;
    useFolder(*chosen);
}

void WatchFolderManager::useFolder(const QString& path) {
    const bool wasWatching = m_isWatching;
    stopWatching(true);
    // A relative path resolves against the current directory, e.g. "x/../Talks" from /home/u
    // becomes /home/u/Talks.
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    setWatchURL(folder);
    defaults().set(kFolderKey, QFile::encodeName(folder));
    // The stability record describes the old folder, so it is dropped; files in the new folder
    // need two matching scans.
    m_stableObservations.clear();
    // Files dropped from the queue were never transcribed: forget that they were handled,
    // so that coming back to their folder finds them again. The file in flight stays marked.
    for (const PendingFile& file : std::as_const(m_pending))
        if (!m_inFlight || m_inFlight->fingerprint != file.fingerprint) m_sessionHandled.remove(file.fingerprint);
    // This also removes the in-flight file from the queue. Its completion still arrives, but
    // finishProcessing then finds a different head and removes nothing.
    m_pending.clear();
    setQueuedCount(0);
    setLastEvent(QStringLiteral("Selected ") + folderName(folder));
    if (wasWatching) startWatching();
}

void WatchFolderManager::revealFolder(std::function<void(const QString& folder)> notOpened) {
    // mkpath gives the file manager a folder to open even if watching has never started.
    QDir().mkpath(m_watchURL);
    DesktopOpener::shared().openFolder(m_watchURL, std::move(notOpened));
}

void WatchFolderManager::retryFiles() {
    // Files still queued or in flight keep their marks, so they are never queued twice.
    m_sessionHandled.clear();
    for (const PendingFile& file : std::as_const(m_pending)) m_sessionHandled.insert(file.fingerprint);
    if (m_inFlight) m_sessionHandled.insert(m_inFlight->fingerprint);
    // Cleared so that each retried file again needs two matching scans.
    m_stableObservations.clear();
    scheduleScan(m_timing.debounce);
}

void WatchFolderManager::handleFolderEvent() { scheduleScan(m_timing.debounce); }

void WatchFolderManager::listenToFolderEvents() {
    // Called for each new m_source. The connections go away with the watch object when it is
    // reset.
    connect(m_source.get(), &FolderEvents::changed, this, [this] { handleFolderEvent(); });
    // Queued: the watch is destroyed in answer, which must not happen inside its own signal.
    FolderEvents* source = m_source.get();
    connect(
        source, &FolderEvents::folderGone, this,
        [this, source] {
            if (m_source.get() == source) loseWatch();  // not a watch opened since
        },
        Qt::QueuedConnection);
}

// Drops the dead watch. The scan it schedules calls rewatchIfLost, which either opens a new watch
// or reports the folder unreadable.
void WatchFolderManager::loseWatch() {
    m_source.reset();
    scheduleScan(m_timing.debounce);
}

// A folder deleted and made again is another folder: the old watch hears nothing from it.
bool WatchFolderManager::rewatchIfLost() {
    // A live watch is kept. A new watch may be on a different folder at the same path, so
    // observations are reset and every file needs two fresh matching scans.
    if (m_source) return true;
    m_source = FolderEvents::watch(m_watchURL);
    if (!m_source) return false;
    listenToFolderEvents();
    m_stableObservations.clear();
    return true;
}

// A folder that is gone sends no events: its parent says when an entry appears there (the
// folder made again, moved back, or created by Reveal). A parent that cannot be watched,
// or a folder back by other means, is found by looking again, less often as time goes by.
void WatchFolderManager::reportUnreadableFolder() {
    setLastEvent(QStringLiteral("Unable to read watch folder"), true);
    m_folderUnreadable = true;
    // The parent is watched only while the folder itself has no watch, and only one parent watch
    // exists at a time.
    if (!m_source && !m_parentSource) watchParentForReturn();
    scheduleScan(m_lookAgainDelay);
    // The wait just scheduled is doubled for next time and capped at lookAgainLongest, or at
    // lookAgain if that is larger. With the defaults the waits are 1, 2, 4, 8, 16, 30, 30…
    // seconds.
    m_lookAgainDelay = std::min(m_lookAgainDelay * 2, std::max(m_timing.lookAgainLongest, m_timing.lookAgain));
}

void WatchFolderManager::watchParentForReturn() {
    // Watches the directory that contains the folder. If this fails too, only the backoff timer
    // finds the folder again.
    m_parentSource = FolderEvents::watch(QFileInfo(m_watchURL).absolutePath());
    if (!m_parentSource) return;
    connect(m_parentSource.get(), &FolderEvents::changed, this, [this] { scheduleScan(m_timing.debounce); });
    // Queued: the watch is destroyed in answer, which must not happen inside its own signal.
    FolderEvents* source = m_parentSource.get();
    connect(
        source, &FolderEvents::folderGone, this,
        [this, source] {
            // Only the current parent watch is dropped; a queued signal from an older watch is
            // ignored.
            if (m_parentSource.get() == source) m_parentSource.reset();
        },
        Qt::QueuedConnection);
}

void WatchFolderManager::scheduleScan(double seconds) {
    // No scan is scheduled while watching is off, which also stops the rescan and backoff chains.
    if (!m_isWatching) return;
    m_scanTimer.start(milliseconds(seconds));
}

void WatchFolderManager::scanFolder() {
    if (!m_isWatching) return;
    const QByteArray folderBytes = QFile::encodeName(m_watchURL);
    // rewatchIfLost runs first, so a recreated folder gets a fresh watch before it is read. A
    // folder that cannot be watched counts as unreadable even if opendir would succeed.
    DIR* directory = rewatchIfLost() ? ::opendir(folderBytes.constData()) : nullptr;
    if (!directory) {
        reportUnreadableFolder();
        emit folderScanned();
        return;
    }
    // The folder is readable, so the parent watch is no longer needed.
    m_parentSource.reset();
    if (m_folderUnreadable) {
        m_folderUnreadable = false;
        m_lookAgainDelay = m_timing.lookAgain;
        setLastEvent(QStringLiteral("Watching ") + folderName(m_watchURL));
    }
    bool changed = false;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray rawName(entry->d_name);
        const QString name = QFile::decodeName(rawName);
        if (!isCandidateName(name)) continue;
        // A name that is not valid UTF-8 cannot be named again by its text: leave it alone.
        if (QFile::encodeName(name) != rawName) {
            Log::line(QStringLiteral("WatchFolderManager: skipping a file whose name is not valid UTF-8"));
            continue;
        }
        struct stat info {};
        // Symbolic links are not followed: only regular files inside the folder count.
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        const QString path = m_watchURL + QLatin1Char('/') + name;
        const QString print = fingerprintOf(path, info);
        // Skips a fingerprint completed in any run or handled in this one. A change in size or
        // mtime gives a new fingerprint, which is looked at again.
        if (m_completedFingerprints.contains(print) || m_sessionHandled.contains(print)) continue;
        const auto observed = m_stableObservations.constFind(path);
        // Stability rule: a first sighting or a changed fingerprint is only recorded and asks for
        // a rescan. A file seen at 1 MB and then at 3 MB keeps waiting, and is queued on the next
        // scan that sees 3 MB again.
        if (observed == m_stableObservations.constEnd() || *observed != print) {
            m_stableObservations.insert(path, print);
            changed = true;
            continue;
        }
        m_stableObservations.remove(path);
        // Marked handled at once, so later scans skip it while it is queued, running or failed.
        m_sessionHandled.insert(print);
        m_pending.append({path, print});
    }
    ::closedir(directory);
    setQueuedCount(int(m_pending.size()));
    processNext();
    // The rescan is scheduled only while some file is new or still changing; otherwise the next
    // scan waits for a folder event.
    if (changed) scheduleScan(m_timing.rescan);
    emit folderScanned();
}

void WatchFolderManager::processNext() {
    if (!m_isWatching || m_isProcessing || m_pending.isEmpty()) return;
    // The head is copied but not removed. It stays first in m_pending until finishProcessing
    // removes it, so pending() shows the in-flight file first.
    const PendingFile file = m_pending.constFirst();
    const QString statusBefore = m_lastEvent;
    const bool statusWasFailure = m_lastEventIsFailure;
    m_isProcessing = true;
    m_inFlight = file;
    setLastEvent(QStringLiteral("Transcribing ") + folderName(file.path) + QStringLiteral("…"));
    // The completion may arrive after the manager is destroyed; the QPointer then makes it do
    // nothing. file is captured by value, so the result is matched to the job that ran.
    QPointer<WatchFolderManager> weakSelf(this);
    auto completion = [weakSelf, file](bool success) {
        if (weakSelf) weakSelf->finishProcessing(success, file);
    };
    switch (m_runner(file.path, completion)) {
    case JobStart::accepted:
        return;
    case JobStart::noPipeline:  // the status stays as it was
        m_isProcessing = false;
        m_inFlight.reset();
        setLastEvent(statusBefore, statusWasFailure);
        // The file stays at the head, and m_retryTimer calls processNext again after
        // m_timing.retry seconds.
        retryProcessingLater();
        return;
    case JobStart::refused:
        m_isProcessing = false;
        m_inFlight.reset();
        setLastEvent(QStringLiteral("Waiting for current transcription…"));
        retryProcessingLater();
        return;
    }
}

void WatchFolderManager::retryProcessingLater() { m_retryTimer.start(milliseconds(m_timing.retry)); }

void WatchFolderManager::finishProcessing(bool success, const PendingFile& file) {
    m_isProcessing = false;
    m_inFlight.reset();
    // The head is removed only if it has the same path and fingerprint, because useFolder may have
    // cleared or replaced the queue meanwhile.
    if (!m_pending.isEmpty() && m_pending.constFirst().path == file.path &&
        m_pending.constFirst().fingerprint == file.fingerprint)
        m_pending.removeFirst();
    const QString name = folderName(file.path);
    if (success) {
        if (!m_completedFingerprints.contains(file.fingerprint)) {
            m_completedFingerprints.insert(file.fingerprint);
            m_completedOrder.append(file.fingerprint);
        }
        saveCompletedFingerprints();
        setLastEvent(QStringLiteral("Completed ") + name);
        if (m_moveToTrashAfterSuccess) {
            QFile source(file.path);
            // On success the status stays "Completed"; a failed move replaces it with the error as
            // a failure.
            reportTrashFailure(source.moveToTrash() ? std::nullopt : std::optional<QString>(source.errorString()));
        }
    } else {
        // The failed fingerprint stays in m_sessionHandled, so the file is retried only through
        // retryFiles or after it changes.
        setLastEvent(QStringLiteral("Failed ") + name + QStringLiteral(" — file kept"), true);
    }
    setQueuedCount(int(m_pending.size()));
    processNext();
}

void WatchFolderManager::saveCompletedFingerprints() {
    // The newest ones: a relaunch must not transcribe (and bill) a recent file again.
    const qsizetype first = std::max<qsizetype>(0, m_completedOrder.size() - kSavedFingerprintLimit);
    defaults().set(kCompletedKey, QStringList(m_completedOrder.mid(first)));
}

void WatchFolderManager::reportTrashFailure(const std::optional<QString>& error) {
    if (error) setLastEvent(QStringLiteral("Completed, but Trash failed: ") + *error, true);
}

void WatchFolderManager::setWatchURL(const QString& path) {
    if (m_watchURL == path) return;
    m_watchURL = path;
    emit watchURLChanged();
}

void WatchFolderManager::setWatching(bool watching) {
    if (m_isWatching == watching) return;
    m_isWatching = watching;
    emit isWatchingChanged();
}

void WatchFolderManager::setLastEvent(const QString& text, bool failure) {
    // Text and failure flag are compared together, so the same text switching between failure and
    // normal still emits the signal.
    if (m_lastEvent == text && m_lastEventIsFailure == failure) return;
    m_lastEvent = text;
    m_lastEventIsFailure = failure;
    emit lastEventChanged();
}

void WatchFolderManager::setQueuedCount(int count) {
    if (m_queuedCount == count) return;
    m_queuedCount = count;
    emit queuedCountChanged();
}

// Held in a QPointer, so a deleted pipeline reads as null and runOnPipeline answers noPipeline.
void WatchFolderManager::setPipeline(DictationPipeline* pipeline) { m_pipeline = pipeline; }

WatchFolderManager::FileJobRunner WatchFolderManager::pipelineRunner() {
    // m_pipeline is read at each call, so a pipeline set later is used without rebuilding the
    // runner.
    return [this](const QString& path, std::function<void(bool)> completion) {
        return runOnPipeline(m_pipeline, path, std::move(completion));
    };
}

void WatchFolderManager::setFileJobRunnerForTesting(FileJobRunner runner) {
    // A null runner restores the pipeline runner.
    m_runner = runner ? std::move(runner) : pipelineRunner();
}

void WatchFolderManager::setFolderChooserForTesting(std::function<std::optional<QString>(const QString&)> chooser) {
    // A null chooser restores the folder dialog.
    m_chooser = chooser ? std::move(chooser) : askForFolder;
}
