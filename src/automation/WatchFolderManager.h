#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class Defaults;
class DictationPipeline;
class FolderEvents;

// The watch folder: audio and video files dropped into one folder are transcribed once
// each, one at a time, through the dictation core's file job. A file is queued once two
// scans in a row see the same size and modification time, so a copy still in progress is
// not picked up. Which versions of which files were transcribed is remembered across
// launches by a text fingerprint. A folder that goes away is watched again as soon as its
// parent shows it back (or a later look finds it). Main thread only; one shared instance.
class WatchFolderManager : public QObject {
    Q_OBJECT
public:
    struct PendingFile {
        QString path;
        QString fingerprint;
    };

    // How the core answered a file job.
    enum class JobStart { noPipeline, accepted, refused };
    // Hands one file to the dictation core; the completion runs once on the main thread
    // for an accepted job.
    using FileJobRunner = std::function<JobStart(const QString& path, std::function<void(bool success)> completion)>;

    // The waits of the stability rule, in seconds.
    struct Timing {
        double debounce = 0.8;  // after a folder event (and after starting)
        double rescan = 1.0;    // while some file is new or still changing
        double retry = 1.0;     // while the core is busy
        // While the folder cannot be read: the first look again, doubled up to the longest.
        double lookAgain = 1.0;
        double lookAgainLongest = 30.0;
    };

    static constexpr int kSavedFingerprintLimit = 500;

    static WatchFolderManager& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the shared one).
    static void setSharedForTesting(WatchFolderManager* manager);

    // Reads the settings: the folder, the Trash option and the completed fingerprints.
    WatchFolderManager();
    explicit WatchFolderManager(Timing timing, QObject* parent = nullptr);
    ~WatchFolderManager() override;

    // The pipeline that transcribes the files, handed over at start-up; while there is none
    // (or it is gone) a file waits.
    void setPipeline(DictationPipeline* pipeline);

    // The standard defaults store, where the four settings live.
    Defaults& defaults() const;

    // Published state.
    QString watchURL() const { return m_watchURL; }
    bool isWatching() const { return m_isWatching; }
    bool moveToTrashAfterSuccess() const { return m_moveToTrashAfterSuccess; }
    void setMoveToTrashAfterSuccess(bool value);
    QString lastEvent() const { return m_lastEvent; }
    // True while lastEvent() reports a failure (the folder, a job or the Trash).
    bool lastEventIsFailure() const { return m_lastEventIsFailure; }
    int queuedCount() const { return m_queuedCount; }

    void startWatching();
    void stopWatching(bool keepEnabled);
    // Asks for a folder in a dialog, then switches to it.
    void chooseFolder();
    // Switches to `path` (what choosing a folder does once the dialog answered).
    void useFolder(const QString& path);
    // Creates the folder when missing and opens it in the file manager; where nothing opened
    // it, `notOpened` (when set) is called later, on the GUI thread, with the folder's path.
    void revealFolder(std::function<void(const QString& folder)> notOpened = {});
    // Forgets which files were handled in this run and scans again.
    void retryFiles();

    // "path|size|mtime" from lstat(); none when the file's status cannot be read.
    static std::optional<QString> fingerprint(const QString& path);
    // Seconds as the shortest decimal that reads back the same, always with a fraction.
    static QString formatSeconds(double seconds);
    static const QSet<QString>& allowedExtensions();
    // True for the names a scan looks at: not hidden, an accepted extension.
    static bool isCandidateName(const QString& fileName);

    // What the queue holds now (the head is in flight while a job runs).
    const QList<PendingFile>& pending() const { return m_pending; }
    bool isProcessing() const { return m_isProcessing; }

    // Test seams.
    void setFileJobRunnerForTesting(FileJobRunner runner);
    void setFolderChooserForTesting(std::function<std::optional<QString>(const QString& startAt)> chooser);

signals:
    void watchURLChanged();
    void isWatchingChanged();
    void moveToTrashAfterSuccessChanged();
    void lastEventChanged();
    void queuedCountChanged();
    // After each look at the folder, whether it could be read or not.
    void folderScanned();

private:
    void handleFolderEvent();
    void listenToFolderEvents();
    void loseWatch();
    bool rewatchIfLost();
    void reportUnreadableFolder();
    void watchParentForReturn();
    void scheduleScan(double seconds);
    void scanFolder();
    void processNext();
    void retryProcessingLater();
    void finishProcessing(bool success, const PendingFile& file);
    void saveCompletedFingerprints();
    void reportTrashFailure(const std::optional<QString>& error);

    void setWatchURL(const QString& path);
    void setWatching(bool watching);
    void setLastEvent(const QString& text, bool failure = false);
    void setQueuedCount(int count);
    void failStart(const QString& status);
    // Runs a file job on the pipeline handed over at start-up.
    FileJobRunner pipelineRunner();

    Timing m_timing;
    QString m_watchURL;
    bool m_isWatching = false;
    bool m_moveToTrashAfterSuccess = false;
    QString m_lastEvent;
    bool m_lastEventIsFailure = false;
    int m_queuedCount = 0;
    bool m_folderUnreadable = false;
    double m_lookAgainDelay = 0;  // the next wait while the folder cannot be read

    std::unique_ptr<FolderEvents> m_source;
    std::unique_ptr<FolderEvents> m_parentSource;  // while the folder is gone: its return
    QTimer m_scanTimer;
    QTimer m_retryTimer;
    QHash<QString, QString> m_stableObservations;  // path → fingerprint at the last scan
    QSet<QString> m_sessionHandled;
    // Completed fingerprints in order of completion (oldest first), with a set to look up.
    QStringList m_completedOrder;
    QSet<QString> m_completedFingerprints;
    QList<PendingFile> m_pending;
    bool m_isProcessing = false;
    std::optional<PendingFile> m_inFlight;

    QPointer<DictationPipeline> m_pipeline;
    FileJobRunner m_runner;
    std::function<std::optional<QString>(const QString&)> m_chooser;
};
