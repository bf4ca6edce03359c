/*
 * Runs WatchFolderManager against real temporary folders under the home folder and waits on its
 * signals and state until it acts. The tests write, rename, grow or delete files in those folders.
 * FileJobs takes the place of the transcription runner: it holds each job's completion so a test
 * decides when and how the job ends, and it can refuse a set number of starts. The WatchFolder
 * fixture builds a manager with short timings on a fresh folder. Its scanAgain helper forces one
 * more folder look by changing a hidden file, so a test can assert that nothing new was queued
 * after a scan it knows has finished.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "automation/WatchFolderManager.h"
#include "fakes/RecordingDesktopOpener.h"
#include "platform/Paths.h"
#include "support/ScopedDefaults.h"
#include "support/StandInXdgOpen.h"
#include "support/TestEnvironment.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;
using JobStart = WatchFolderManager::JobStart;

// Short waits keep the stability rule's shape: a debounce, then rescans while files change.
constexpr WatchFolderManager::Timing kFast{0.05, 0.15, 0.05};

// Stands in for the dictation core: records each job and lets the test finish it.
struct FileJobs {
    // Paths of accepted jobs, in the order the manager started them.
    QStringList paths;
    // Kept parallel to paths; finish() answers the oldest first, so jobs are answered in start
    // order.
    QList<std::function<void(bool)>> completions;
    // How many of the next start attempts to refuse; each refusal decrements it and records
    // neither path nor completion.
    int refusals = 0;

    // The runner captures this, so a FileJobs must outlive the manager holding it; in the fixture
    // jobs is declared before manager and is therefore destroyed after it.
    WatchFolderManager::FileJobRunner runner() {
        return [this](const QString& path, std::function<void(bool)> completion) {
            if (refusals > 0) {
                --refusals;
                return JobStart::refused;
            }
            paths.append(path);
            completions.append(std::move(completion));
            return JobStart::accepted;
        };
    }
    // The list must not be empty. The manager's completion handling runs inside this call, which
    // is why tests read lastEvent and queuedCount right after it without waiting.
    void finish(bool success) { completions.takeFirst()(success); }
};

// Creates or truncates the file; false if it cannot be opened or if fewer bytes than given were
// written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(bytes) == bytes.size();
}

class WatchFolder : public ::testing::Test {
protected:
    // useFolder only selects the folder, so each test can connect its signals before calling
    // startWatching itself.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        manager = std::make_unique<WatchFolderManager>(kFast);
        manager->setFileJobRunnerForTesting(jobs.runner());
        manager->useFolder(folder.path());
    }
    QString path(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }
    // True once at least count jobs have started; jobs start one at a time, so later counts are
    // reached only after the test finishes earlier jobs.
    bool waitForJobs(int count) {
        return TestEnvironment::waitUntil([&] { return jobs.paths.size() >= count; });
    }
    // Waits for the next look `watcher` takes at its folder, one that starts after this call.
    static bool waitForScan(WatchFolderManager& watcher, int looks = 1) {
        // seen lives on this stack frame, so the connection is removed before returning; a later
        // folderScanned would otherwise write to it after it is gone.
        int seen = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&watcher, &WatchFolderManager::folderScanned, [&seen] { ++seen; });
        const bool looked = TestEnvironment::waitUntil([&] { return seen >= looks; });
        QObject::disconnect(counting);
        return looked;
    }
    // Makes `watcher` look at its folder once more (a hidden file, which it ignores, changes
    // there) and waits for that look: whatever a scan would do with the files, it has done.
    bool scanAgain(WatchFolderManager& watcher) {
        // looks grows on each call, so every write has content that differs from the last; the
        // leading dot keeps the file out of the queue, because isCandidateName rejects such names.
        return writeFile(QDir(watcher.watchURL()).filePath(QStringLiteral(".look")), QByteArray::number(++looks)) &&
               waitForScan(watcher);
    }
    bool scanAgain() { return scanAgain(*manager); }

    // Declared first so the scoped defaults outlive the manager; tests read the manager's saved
    // settings back through defaults.store.
    ScopedStandardDefaults defaults;
    // The XXXXXX part of the template is replaced by a unique suffix, so each test gets a new,
    // empty folder.
    QTemporaryDir folder{QDir::homePath() + QStringLiteral("/watch-XXXXXX")};
    FileJobs jobs;
    std::unique_ptr<WatchFolderManager> manager;
    // Feeds scanAgain's hidden-file contents.
    int looks = 0;
};

// Whole seconds keep a trailing .0. The last case shows the shortest form of the nearest double:
// near 1.7e9 a double keeps only about seven decimal places, so .123456789 comes out as .1234567.
TEST(WatchFolderFingerprint, HasPathSizeAndNanosecondTimeInShortestForm) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0.0"}, {1702540800, "1702540800.0"}, {1702540800.5, "1702540800.5"}, {0.1, "0.1"},
                 {1702540800.123456789, "1702540800.1234567"}};
    for (const auto& c : cases) EXPECT_EQ(WatchFolderManager::formatSeconds(c.seconds), QLatin1String(c.text)) << c.text;

    QTemporaryDir dir;
    // The name holds a space and the same '|' the fingerprint uses as its separator; the expected
    // fingerprint still starts with the path exactly as given.
    const QString file = dir.filePath(QStringLiteral("a b|c.wav"));
    ASSERT_TRUE(writeFile(file, "12345"));
    // Access and modification times are both set to 1702540800 s plus 250000000 ns, so the
    // fingerprint's time part reads 1702540800.25.
    const struct timespec times[2] = {{1702540800, 250000000}, {1702540800, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    // The form is path|size|seconds: five bytes were written, giving file + "|5|1702540800.25".
    EXPECT_EQ(WatchFolderManager::fingerprint(file), file + QStringLiteral("|5|1702540800.25"));
    // A file that does not exist has no fingerprint at all, not one with size zero.
    EXPECT_EQ(WatchFolderManager::fingerprint(dir.filePath(QStringLiteral("missing.wav"))), std::nullopt);
}

TEST(WatchFolderNames, AcceptsTheNineExtensionsInAnyCaseAndSkipsHiddenFiles) {
    // Only the suffix after the last dot counts, so two.dots.wav passes and case is ignored; a
    // name starting with a dash is allowed.
    for (const char* name : {"clip.WAV", "a.aac", "a.aif", "a.aiff", "a.flac", "a.m4a", "a.Mp3", "a.mp4", "a.mov",
                             "-leading dash.wav", "two.dots.wav"})
        EXPECT_TRUE(WatchFolderManager::isCandidateName(QLatin1String(name))) << name;
    // Rejected: an extension outside the list, names starting with a dot (the bare .wav too), a
    // name with no extension, an extra suffix after .wav, and the empty name.
    for (const char* name : {"clip.ogg", "._clip.wav", ".wav", "wav", "clip.wav.part", ""})
        EXPECT_FALSE(WatchFolderManager::isCandidateName(QLatin1String(name))) << name;
}

TEST_F(WatchFolder, QueuesStableFilesInListingOrderAndRunsThemOneAtATime) {
    QList<int> counts;
    // Records queuedCount at every change, so the final check sees each value it took, in order.
    QObject::connect(manager.get(), &WatchFolderManager::queuedCountChanged, [&] { counts.append(manager->queuedCount()); });
    manager->startWatching();
    // The status names only the folder's last path component, and starting also saves the enabled
    // flag.
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Watching ") + QFileInfo(folder.path()).fileName());
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("WatchFolderEnabled")));

    // Awkward names that must pass untouched; files that must be ignored.
    const QStringList accepted{QStringLiteral("-n 'quoted' \"name\".WAV"), QStringLiteral("line\nbreak.mp3"),
                               QStringLiteral("plain.mov")};
    for (const QString& name : accepted) ASSERT_TRUE(writeFile(path(name), "audio"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("clip.ogg")), "x"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("._clip.wav")), "x"));
    // A directory with an audio name, a file inside a subfolder and a link pointing outside the
    // folder must all be left out of the queue.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("take.mov")));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("sub")));
    ASSERT_TRUE(writeFile(path(QStringLiteral("sub/inner.wav")), "x"));
    QTemporaryDir outside;
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("target.wav")), "x"));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("target.wav")), path(QStringLiteral("link.wav"))));
    // These bytes make a name that is not valid UTF-8, so the file is created with POSIX open on
    // the raw bytes rather than through QFile.
    const QByteArray invalid = QFile::encodeName(folder.path()) + "/bad\xff\xfe.wav";
    const int descriptor = ::open(invalid.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);

    // The first stable file starts at once; the scan after it proves that nothing else becomes a
    // job while that job runs.
    ASSERT_TRUE(waitForJobs(1));
    ASSERT_TRUE(scanAgain());  // a later scan adds nothing
    ASSERT_EQ(jobs.paths.size(), 1) << "one job at a time";
    // queuedCount includes the job in flight as well as the two waiting, so it is 3 with one job
    // started.
    EXPECT_EQ(manager->queuedCount(), 3);
    QStringList queued;
    for (const auto& file : manager->pending()) queued.append(QFileInfo(file.path).fileName());
    // Listing order is not assumed to be alphabetical: only the set of names is compared, and the
    // expected sequence is taken from pending() itself.
    QStringList sorted = queued;
    sorted.sort();
    QStringList expected = accepted;
    expected.sort();
    EXPECT_EQ(sorted, expected) << "only the three accepted files";
    // The head of pending() is the file in flight.
    EXPECT_EQ(jobs.paths.first(), manager->pending().first().path);
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Transcribing ") + queued.first() + QStringLiteral("…"));

    // Each finish(true) starts the next queued file before it returns, so the next Transcribing
    // status can be checked at once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForJobs(i + 1));
        EXPECT_EQ(QFileInfo(jobs.paths[i]).fileName(), queued[i]) << "in the order of the listing";
        EXPECT_EQ(manager->queuedCount(), 3 - i);
        jobs.finish(true);
        if (i < 2) {
            EXPECT_EQ(manager->lastEvent(), QStringLiteral("Transcribing ") + queued[i + 1] + QStringLiteral("…"));
        }
    }
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Completed ") + queued.last());
    EXPECT_EQ(manager->queuedCount(), 0);
    // One signal per change: 3 when the three stable files were queued together, then one
    // decrement for each finished job.
    EXPECT_EQ(counts, (QList<int>{3, 2, 1, 0}));
    ASSERT_TRUE(scanAgain());
    EXPECT_EQ(jobs.paths.size(), 3) << "nothing transcribed twice";
    // The raw-named file must still exist; it is removed here by its raw bytes.
    EXPECT_EQ(::access(invalid.constData(), F_OK), 0) << "a name that is not UTF-8 is left alone";
    ::unlink(invalid.constData());
    // The link itself is left in place as well.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("link.wav"))));
}

TEST_F(WatchFolder, AFileRenamedIntoTheFolderIsQueued) {
    manager->startWatching();
    // Waiting for the first look makes sure the rename happens after the initial scan, so a later
    // folder event or rescan has to find the file.
    ASSERT_TRUE(waitForScan(*manager));  // the first look finds the folder empty
    // Written outside the watched folder so that the file appears there complete, in one rename.
    const QString staged = QDir::homePath() + QStringLiteral("/staged.m4a");
    ASSERT_TRUE(writeFile(staged, "audio"));
    ASSERT_TRUE(QFile::rename(staged, path(QStringLiteral("moved in.m4a"))));
    ASSERT_TRUE(waitForJobs(1));
    EXPECT_EQ(jobs.paths, QStringList{path(QStringLiteral("moved in.m4a"))});
}

TEST_F(WatchFolder, AFileStillGrowingIsQueuedOnlyOnceItStopsChanging) {
    manager->startWatching();
    const QString file = path(QStringLiteral("growing.wav"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Every look finds the file changed since the one before: it grows between any two.
    // Writes make no folder event, so the manager's own rescans are what look.
    for (int step = 0; step < 8; ++step) {
        // Each step adds 4096 bytes, which changes the size and so the fingerprint before the next
        // look.
        ASSERT_EQ(out.write(QByteArray(4096, char(step))), 4096);
        ASSERT_TRUE(out.flush());
        // A look happens between any two writes and each look sees a new fingerprint, so the file
        // never counts as stable while the loop runs.
        ASSERT_TRUE(waitForScan(*manager)) << "no look after step " << step;
        ASSERT_TRUE(jobs.paths.isEmpty()) << "queued while still growing, at step " << step;
    }
    out.close();
    ASSERT_TRUE(waitForJobs(1));
    // The queued fingerprint is that of the finished file, 8 × 4096 = 32768 bytes, not of any
    // earlier size.
    EXPECT_EQ(manager->pending().first().fingerprint, WatchFolderManager::fingerprint(file));
    ASSERT_TRUE(scanAgain());
    EXPECT_EQ(jobs.paths.size(), 1);
}

TEST_F(WatchFolder, TrashOptionMovesOnlySuccessfulFilesToTheTrash) {
    // The option is saved as soon as it is set, before watching starts.
    manager->setMoveToTrashAfterSuccess(true);
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("WatchFolderMoveToTrashAfterSuccess")));
    manager->startWatching();
    ASSERT_TRUE(writeFile(path(QStringLiteral("good take.wav")), "audio"));
    ASSERT_TRUE(waitForJobs(1));
    jobs.finish(true);
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Completed good take.wav"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("good take.wav"))));
    // The file goes to the freedesktop trash under the data home, with its content in files/ and a
    // .trashinfo record in info/.
    const QString trash = Paths::dataHome() + QStringLiteral("/Trash");
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/files/good take.wav")));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/info/good take.wav.trashinfo")));

    ASSERT_TRUE(writeFile(path(QStringLiteral("bad.wav")), "audio"));
    ASSERT_TRUE(waitForJobs(2));
    jobs.finish(false);
    // A failed job leaves its file in place and says so in the status.
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Failed bad.wav — file kept"));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("bad.wav"))));

    // Turning the option off applies to jobs that finish afterwards.
    manager->setMoveToTrashAfterSuccess(false);
    ASSERT_TRUE(writeFile(path(QStringLiteral("kept.wav")), "audio"));
    ASSERT_TRUE(waitForJobs(3));
    jobs.finish(true);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("kept.wav"))));
}

TEST_F(WatchFolder, AFailedFileWaitsForRetryFilesAndAFileInFlightIsNeverQueuedTwice) {
    manager->startWatching();
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.wav")), "a"));
    ASSERT_TRUE(waitForJobs(1));
    // a fails and stays in the folder; later scans do not offer it again.
    jobs.finish(false);
    ASSERT_TRUE(writeFile(path(QStringLiteral("b.wav")), "b"));
    ASSERT_TRUE(waitForJobs(2));
    EXPECT_EQ(jobs.paths.last(), path(QStringLiteral("b.wav"))) << "the failed file is not offered again";
    ASSERT_TRUE(writeFile(path(QStringLiteral("c.wav")), "c"));
    // With b in flight and c waiting, the count is 2.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->queuedCount() == 2; }));

    // b in flight, c waiting: retrying queues a again, and neither b nor c a second time.
    manager->retryFiles();
    // retryFiles forgets the failure, so a is queued behind c; b and c, already in flight or
    // waiting, are not added a second time, which gives 3.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->queuedCount() == 3; }));
    // A scan after the retry must not change the count.
    ASSERT_TRUE(scanAgain());
    EXPECT_EQ(manager->queuedCount(), 3);
    jobs.finish(true);
    ASSERT_TRUE(waitForJobs(3));
    jobs.finish(true);
    ASSERT_TRUE(waitForJobs(4));
    // c runs before a, because the retry appended a at the end of the queue.
    EXPECT_EQ(jobs.paths.mid(2), (QStringList{path(QStringLiteral("c.wav")), path(QStringLiteral("a.wav"))}));
    jobs.finish(true);
    // All four jobs have now succeeded, so a rescan finds nothing new.
    ASSERT_TRUE(scanAgain());
    EXPECT_EQ(jobs.paths.size(), 4);
}

TEST_F(WatchFolder, ABusyCoreIsAskedAgainEverySecondUntilItAccepts) {
    // The first three start attempts are refused; each refusal sets a waiting status and the
    // manager asks again later.
    jobs.refusals = 3;
    QStringList events;
    QObject::connect(manager.get(), &WatchFolderManager::lastEventChanged, [&] { events.append(manager->lastEvent()); });
    manager->startWatching();
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.wav")), "a"));
    ASSERT_TRUE(waitForJobs(1));
    // One waiting event for each refusal, three in all.
    EXPECT_EQ(events.count(QStringLiteral("Waiting for current transcription…")), 3);
    EXPECT_EQ(jobs.refusals, 0);
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Transcribing a.wav…"));

    // Without a delegate (the real runner before start-up) the status is left alone.
    WatchFolderManager lonely(kFast);
    lonely.useFolder(folder.path());
    lonely.startWatching();
    // It still queues the file it finds in the folder it shares with the fixture's manager.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return lonely.queuedCount() == 1; }));
    // Asked again: its retry timer, started when the file was queued, has fired.
    ASSERT_TRUE(TestEnvironment::waitPast(std::chrono::milliseconds(int(kFast.retry * 2000))));
    // No job is running and no waiting status was shown; the status still begins with Watching.
    EXPECT_FALSE(lonely.isProcessing());
    EXPECT_TRUE(lonely.lastEvent().startsWith(QStringLiteral("Watching ")));
}

TEST_F(WatchFolder, CompletedFingerprintsSurviveARelaunchNewestFiveHundredKept) {
    manager->startWatching();
    ASSERT_TRUE(writeFile(path(QStringLiteral("done.wav")), "a"));
    ASSERT_TRUE(waitForJobs(1));
    jobs.finish(true);
    // Destroying the manager ends the first launch, so the completed fingerprint and the folder
    // must already be in the settings.
    manager.reset();

    FileJobs second;
    // No useFolder call here: the folder comes only from the saved settings.
    WatchFolderManager relaunched(kFast);
    relaunched.setFileJobRunnerForTesting(second.runner());
    EXPECT_EQ(relaunched.watchURL(), folder.path()) << "the folder is restored";
    relaunched.startWatching();
    ASSERT_TRUE(writeFile(path(QStringLiteral("new.wav")), "b"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.paths.size() == 1; }));
    second.finish(true);
    // done.wav, completed before the relaunch, is not offered; only new.wav ran.
    ASSERT_TRUE(scanAgain(relaunched));
    EXPECT_EQ(second.paths, QStringList{path(QStringLiteral("new.wav"))});

    // An edited file is a new file.
    ASSERT_TRUE(writeFile(path(QStringLiteral("done.wav")), "longer"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.paths.size() == 2; }));
    EXPECT_EQ(second.paths.last(), path(QStringLiteral("done.wav")));
}

TEST_F(WatchFolder, SavesTheNewestFiveHundredFingerprintsInCompletionOrder) {
    manager->startWatching();
    // More files than kSavedFingerprintLimit, so the oldest kFiles − kSavedFingerprintLimit
    // completions must be dropped from the saved list.
    constexpr int kFiles = 510;
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(writeFile(path(QStringLiteral("f%1.wav").arg(i)), "x"));
    QStringList completed;
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_TRUE(waitForJobs(i + 1)) << i;
        // The head of pending() is the job in flight, so its fingerprint is captured just before
        // that job finishes.
        completed.append(manager->pending().first().fingerprint);
        jobs.finish(true);
    }
    const QStringList stored = defaults.store.stringArray(QStringLiteral("WatchFolderCompletedFingerprints")).value();
    // The saved list keeps completion order, oldest first, and holds only the newest entries up to
    // the limit.
    EXPECT_EQ(stored, completed.mid(kFiles - WatchFolderManager::kSavedFingerprintLimit));
}

TEST_F(WatchFolder, SwitchingFoldersRestartsThereAndComingBackFindsDroppedFiles) {
    manager->startWatching();
    ASSERT_TRUE(writeFile(path(QStringLiteral("a1.wav")), "1"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("a2.wav")), "2"));
    // Both files are queued, one of them in flight.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->queuedCount() == 2; }));
    const QString inFlight = jobs.paths.first();

    QTemporaryDir other(QDir::homePath() + QStringLiteral("/other-XXXXXX"));
    ASSERT_TRUE(writeFile(other.filePath(QStringLiteral("b.wav")), "b"));
    // The chooser must be asked to start at the current folder; it answers with the other folder.
    manager->setFolderChooserForTesting([&](const QString& startAt) {
        EXPECT_EQ(startAt, folder.path());
        return std::optional<QString>(other.path());
    });
    // Choosing while watching switches folders at once and keeps watching.
    manager->chooseFolder();
    EXPECT_EQ(manager->watchURL(), other.path());
    EXPECT_TRUE(manager->isWatching());
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Watching ") + QFileInfo(other.path()).fileName());
    // Only b from the new folder is queued: the old folder's waiting file is dropped, while its
    // job in flight keeps running.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->queuedCount() == 1; }));
    EXPECT_EQ(jobs.paths.size(), 1) << "the job in flight still runs";

    QStringList events;
    QObject::connect(manager.get(), &WatchFolderManager::lastEventChanged, [&] { events.append(manager->lastEvent()); });
    jobs.finish(true);  // the old folder's job ends: the new queue keeps its head
    // value(0) is empty when no event fired, so the check fails in that case too.
    EXPECT_EQ(events.value(0), QStringLiteral("Completed ") + QFileInfo(inFlight).fileName());
    ASSERT_TRUE(waitForJobs(2));
    EXPECT_EQ(jobs.paths.last(), other.filePath(QStringLiteral("b.wav")));
    jobs.finish(true);

    // Back to the first folder: the file dropped from the queue is found again, the done one is not.
    manager->useFolder(folder.path());
    ASSERT_TRUE(waitForJobs(3));
    // Which of a1 and a2 started first depends on listing order, so the one left over is worked
    // out from the one that was in flight.
    const QString remaining = inFlight.endsWith(QStringLiteral("a1.wav")) ? path(QStringLiteral("a2.wav"))
                                                                            : path(QStringLiteral("a1.wav"));
    EXPECT_EQ(jobs.paths.last(), remaining);
    jobs.finish(true);
    ASSERT_TRUE(scanAgain());
    EXPECT_EQ(jobs.paths.size(), 3);

    // Choosing while off only selects.
    manager->stopWatching(false);
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("WatchFolderEnabled")));
    manager->useFolder(other.path());
    EXPECT_FALSE(manager->isWatching());
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Selected ") + QFileInfo(other.path()).fileName());
}

TEST_F(WatchFolder, StartFailuresAndAVanishedFolderSaySo) {
    ASSERT_TRUE(writeFile(path(QStringLiteral("plain file")), "x"));
    // A path under a plain file can be neither created nor opened as a folder.
    manager->useFolder(path(QStringLiteral("plain file/inner")));
    // The flag is set beforehand so the test can see a failed start clear it.
    defaults.store.set(QStringLiteral("WatchFolderEnabled"), true);
    manager->startWatching();
    EXPECT_FALSE(manager->isWatching());
    EXPECT_TRUE(manager->lastEvent().startsWith(QStringLiteral("Cannot open folder: "))) << manager->lastEvent().toStdString();
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("WatchFolderEnabled")));

    const QString doomed = path(QStringLiteral("doomed"));
    // doomed does not exist yet; watching still starts, and the folder exists afterwards, since
    // removeRecursively below succeeds on it.
    manager->useFolder(doomed);
    manager->startWatching();
    ASSERT_TRUE(manager->isWatching());
    ASSERT_TRUE(QDir(doomed).removeRecursively());
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return manager->lastEvent() == QStringLiteral("Unable to read watch folder"); }));
    // Losing the folder does not stop watching; only the status reports the failure.
    EXPECT_TRUE(manager->isWatching());

    // Revealing makes the folder again before the desktop is asked; where nothing opened
    // it, the caller learns which folder it was.
    RecordingDesktopOpener opener;
    // xdg-open is made to fail, so the callback is given the folder's path.
    StandInXdgOpen xdgOpen(StandInXdgOpen::Behaviour::fails);
    QStringList named;
    manager->revealFolder([&](const QString& shown) { named.append(shown); });
    EXPECT_TRUE(QFileInfo(doomed).isDir()) << "revealing creates the folder";
    // Opening finishes later than revealFolder returns, so the test waits up to 60 s for the
    // opener to record an outcome.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !opener.outcomes().isEmpty(); }, 60s));
    // Exactly one xdg-open start, with the folder path as its only argument.
    ASSERT_EQ(xdgOpen.starts().size(), 1);
    EXPECT_EQ(xdgOpen.starts().first().arguments, QStringList{doomed});
    EXPECT_EQ(named, QStringList{doomed});
}

// A watch follows the folder it was opened on: a folder deleted and made again under the same
// name is looked for again, shown as a failure meanwhile, and watched again once it is back,
// whether it comes back at once or only later.
TEST_F(WatchFolder, AFolderDeletedAndMadeAgainIsWatchedAgain) {
    // This assignment destroys the fixture's manager, so the runner is set again on the new one.
    manager = std::make_unique<WatchFolderManager>(WatchFolderManager::Timing{0.05, 0.15, 0.05, 0.1, 0.4});
    manager->setFileJobRunnerForTesting(jobs.runner());
    const QString watched = path(QStringLiteral("inbox"));
    manager->useFolder(watched);
    manager->startWatching();
    ASSERT_TRUE(manager->isWatching());
    EXPECT_FALSE(manager->lastEventIsFailure());

    // Gone for a while: a failure until it is back, then files dropped there are found.
    ASSERT_TRUE(QDir(watched).removeRecursively());
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return manager->lastEvent() == QStringLiteral("Unable to read watch folder"); }));
    EXPECT_TRUE(manager->lastEventIsFailure());
    // Three more looks while the folder is gone leave the failure status in place.
    ASSERT_TRUE(waitForScan(*manager, 3));  // several looks, each finding nothing
    EXPECT_TRUE(manager->lastEventIsFailure());
    ASSERT_TRUE(QDir().mkdir(watched));
    // The folder's return ends the failure without any file being put in it.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->lastEvent() == QStringLiteral("Watching inbox"); }));
    EXPECT_FALSE(manager->lastEventIsFailure());
    ASSERT_TRUE(writeFile(watched + QStringLiteral("/later.wav"), "x"));
    ASSERT_TRUE(waitForJobs(1));
    EXPECT_EQ(jobs.paths.last(), watched + QStringLiteral("/later.wav"));
    jobs.finish(true);

    // Replaced at once, before any scan noticed: the new folder is watched all the same.
    ASSERT_TRUE(QDir(watched).removeRecursively());
    ASSERT_TRUE(QDir().mkdir(watched));
    ASSERT_TRUE(waitForScan(*manager));  // the look the replacement caused: the file comes after it
    ASSERT_TRUE(writeFile(watched + QStringLiteral("/again.wav"), "y"));
    ASSERT_TRUE(waitForJobs(2));
    EXPECT_EQ(jobs.paths.last(), watched + QStringLiteral("/again.wav"));
    // A failed job reports a failure through the same flag as the unreadable folder.
    jobs.finish(false);
    EXPECT_EQ(manager->lastEvent(), QStringLiteral("Failed again.wav — file kept"));
    EXPECT_TRUE(manager->lastEventIsFailure());
    manager->stopWatching(true);
}

}  // namespace
