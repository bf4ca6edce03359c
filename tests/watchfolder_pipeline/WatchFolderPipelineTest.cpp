// Files dropped into the watch folder go through the pipeline's file job: one history entry
// each, never pasted, the file kept; a busy pipeline makes them wait.
#include "PipelineRig.h"

#include "automation/WatchFolderManager.h"
#include "history/UsageTracker.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Outcome = TranscriptionEngines::TextOutcome;

// The manager's file jobs go to the rig's application delegate, as in the application.
void handFilesToThePipeline(WatchFolderManager& manager, PipelineRig& rig, const QString& folder) {
    manager.setFileJobRunnerForTesting([&rig](const QString& path, std::function<void(bool)> completion) {
        return rig.delegate->transcribeFile(path, std::move(completion)) ? WatchFolderManager::JobStart::accepted
                                                                          : WatchFolderManager::JobStart::refused;
    });
    manager.useFolder(folder);
}

TEST(WatchFolderPipeline, EachDroppedFileBecomesOneHistoryEntryAndABusyPipelineMakesItWait) {
    PipelineRig rig;
    rig.setKey(APICredentialProvider::gemini, QStringLiteral("g"));
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 0);
    rig.defaults.set(QStringLiteral("AutoPaste"), true);
    QTemporaryDir folder(QDir::homePath() + QStringLiteral("/watch-XXXXXX"));
    WatchFolderManager manager(WatchFolderManager::Timing{0.05, 0.15, 0.1});
    handFilesToThePipeline(manager, rig, folder.path());
    int looks = 0;
    QObject::connect(&manager, &WatchFolderManager::folderScanned, [&looks] { ++looks; });

    // A recording is being prepared: the first file waits.
    rig.delegate->isPreparingRecording = true;
    manager.startWatching();
    const QString first = PipelineRig::writeWav(1.0, folder.path());
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return manager.lastEvent() == QStringLiteral("Waiting for current transcription…"); }));
    EXPECT_TRUE(rig.engines.calls.isEmpty());
    rig.delegate->isPreparingRecording = false;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.engines.operations().contains("gemini"); }));
    EXPECT_EQ(manager.lastEvent(), QStringLiteral("Transcribing ") + QFileInfo(first).fileName() + QStringLiteral("…"));
    rig.engines.pendingText(Outcome::success(QStringLiteral("watched words")));
    PipelineRig::settle();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager.lastEvent().startsWith(QStringLiteral("Completed ")); }));
    EXPECT_EQ(rig.keys.downs, 0) << "never pasted";
    EXPECT_TRUE(QFile::exists(first));
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().first().engine, QStringLiteral("Gemini API"));

    // A job that fails keeps its file and is not tried again by later scans.
    const QString second = PipelineRig::writeWav(1.0, folder.path());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.engines.operations().count("gemini") == 2; }));
    rig.engines.pendingText(Outcome::failure(QStringLiteral("The network connection was lost.")));
    PipelineRig::settle();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager.lastEvent().startsWith(QStringLiteral("Failed ")); }));
    EXPECT_EQ(manager.lastEvent(), QStringLiteral("Failed ") + QFileInfo(second).fileName() + QStringLiteral(" — file kept"));
    // A later look (a hidden file it ignores changes there), and the work a job it started
    // would have begun.
    const int looked = looks;
    ASSERT_TRUE(TestEnvironment::writeFile(folder.filePath(QStringLiteral(".look")), "x"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return looks > looked; }));
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());
    EXPECT_EQ(rig.engines.operations().count("gemini"), 2);
    EXPECT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_TRUE(QFile::exists(second));
    manager.stopWatching(true);
}

// A dropped file without readable audio fails as that file, naming it and why; the microphone
// has nothing to do with it. No engine is asked.
TEST(WatchFolderPipeline, AFileWithoutReadableAudioFailsNamingTheFile) {
    PipelineRig rig;
    rig.setKey(APICredentialProvider::gemini, QStringLiteral("g"));
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 0);
    QTemporaryDir folder(QDir::homePath() + QStringLiteral("/watch-XXXXXX"));
    WatchFolderManager manager(WatchFolderManager::Timing{0.05, 0.15, 0.1});
    handFilesToThePipeline(manager, rig, folder.path());
    manager.startWatching();
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {{"empty.mp3", {}}, {"notes.mp3", QByteArray("These are meeting notes, not audio.\n").repeated(40)}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        rig.notices.requests.clear();
        QFile out(folder.filePath(QLatin1String(file.name)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.bytes);
        out.close();
        const QString failed = QStringLiteral("Failed %1 — file kept").arg(QLatin1String(file.name));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager.lastEvent() == failed; }));
        EXPECT_TRUE(manager.lastEventIsFailure());
        EXPECT_EQ(rig.noticeLines(), QStringList{QStringLiteral("Transcription Failed / %1 holds no audio that can be read.")
                                                     .arg(QLatin1String(file.name))});
        EXPECT_TRUE(QFile::exists(out.fileName()));
    }
    EXPECT_TRUE(rig.engines.calls.isEmpty());
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    manager.stopWatching(true);
}

}  // namespace
