/*
 * Tests the recoverable recordings folder: where it lives, which files the rescan counts and sums,
 * how a background rescan is published, and how deleting and releasing treat the current recording
 * and paths outside the folder. It also checks the text values of the capture activity and the
 * recorder's state before anything starts.
 */
#include "RecorderFixture.h"

#include "platform/Paths.h"

#include <QFile>
#include <QThread>

namespace {

// Byte count matters, since the rescan sums file sizes.
void writeFile(const QString& path, int bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(bytes, 'x'));
}

class RecoverableTest : public RecorderTest {
protected:
    QString folder() const { return AudioRecorder::recoverableRecordingsDirectory(); }
    // Builds a file URL inside the recordings folder from a bare name or relative path.
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(folder() + QLatin1Char('/') + name); }
};

TEST_F(RecoverableTest, FolderLivesInTheDataFolder) {
    EXPECT_EQ(folder(), Paths::dataHome() + QStringLiteral("/The Vellicor/Recoverable Recordings"));
}

TEST_F(RecoverableTest, RescanCountsOnlyVisibleRegularWavFiles) {
    recorder->refreshRecoverableRecordings();
    EXPECT_EQ(recorder->recoverableRecordingCount(), 0);
    // A rescan of a folder that does not exist reports zero and does not create it.
    EXPECT_FALSE(QDir(folder()).exists()) << "a rescan creates nothing";

    QDir().mkpath(folder());
    writeFile(folder() + QStringLiteral("/a.wav"), 100);
    writeFile(folder() + QStringLiteral("/B.WAV"), 20);
    writeFile(folder() + QStringLiteral("/.hidden.wav"), 7);
    writeFile(folder() + QStringLiteral("/notes.txt"), 5);
    QDir().mkpath(folder() + QStringLiteral("/folder.wav"));
    QFile::link(folder() + QStringLiteral("/a.wav"), folder() + QStringLiteral("/link.wav"));
    recorder->refreshRecoverableRecordings();
    // Only a.wav and B.WAV count: the extension match ignores case, while the hidden file, the
    // text file, the folder named .wav and the symlink are all skipped.
    EXPECT_EQ(recorder->recoverableRecordingCount(), 2);
    // The sizes of the two counted files add up: 100 + 20 = 120 bytes.
    EXPECT_EQ(recorder->recoverableRecordingBytes(), 120);
}

TEST_F(RecoverableTest, RescanFromABackgroundThreadPublishesOnTheMainQueue) {
    QDir().mkpath(folder());
    writeFile(folder() + QStringLiteral("/a.wav"), 10);
    QThread* thread = QThread::create([this] { recorder->refreshRecoverableRecordings(); });
    thread->start();
    thread->wait();
    delete thread;
    // The rescan ran on another thread, but its result is published only when the main queue runs.
    EXPECT_EQ(recorder->recoverableRecordingCount(), 0) << "not before the main queue ran the hand-off";
    drain();
    EXPECT_EQ(recorder->recoverableRecordingCount(), 1);
}

TEST_F(RecoverableTest, DeleteAndReleaseActOnlyInsideTheFolder) {
    QDir().mkpath(folder());
    const QString outside = Paths::dataHome() + QStringLiteral("/elsewhere.wav");
    writeFile(outside, 10);
    const QUrl current = startRecording();
    engines.last()->deliver(makeBuffer(4096));
    recorder->stopRecording();
    writeFile(folder() + QStringLiteral("/other.wav"), 10);
    recorder->refreshRecoverableRecordings();
    ASSERT_EQ(recorder->recoverableRecordingCount(), 2);

    // A path outside the folder is left alone, and the current URL stays.
    recorder->deleteRecoverableRecording(QUrl::fromLocalFile(outside));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(recorder->recordingURL(), current);

    // Release forgets the current URL but leaves the file on disk and in the count.
    recorder->releaseRecording(current);
    EXPECT_EQ(recorder->recordingURL(), std::nullopt);
    EXPECT_TRUE(QFile::exists(current.toLocalFile()));
    EXPECT_EQ(recorder->recoverableRecordingCount(), 2);

    // A "./" path component still resolves inside the folder, so this file is deleted.
    recorder->deleteRecoverableRecording(url(QStringLiteral("./other.wav")));
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/other.wav")));
    EXPECT_EQ(recorder->recoverableRecordingCount(), 1);
}

TEST_F(RecoverableTest, DeletingTheCurrentRecordingForgetsIt) {
    const QUrl current = startRecording();
    engines.last()->deliver(makeBuffer(4096));
    recorder->stopRecording();
    // Deleting the file of the current recording also clears the recorder's URL.
    recorder->deleteRecoverableRecording(current);
    EXPECT_FALSE(QFile::exists(current.toLocalFile()));
    EXPECT_EQ(recorder->recordingURL(), std::nullopt);
    EXPECT_EQ(recorder->recoverableRecordingCount(), 0);
}

TEST_F(RecoverableTest, DeleteAllKeepsTheCurrentRecordingAndRefusesDuringARecording) {
    QDir().mkpath(folder());
    writeFile(folder() + QStringLiteral("/old1.wav"), 10);
    writeFile(folder() + QStringLiteral("/old2.WAV"), 10);
    writeFile(folder() + QStringLiteral("/keep.txt"), 10);

    const QUrl current = startRecording();
    engines.last()->deliver(makeBuffer(4096));
    // While recording, nothing is deleted and the second field reads 1.
    EXPECT_EQ(recorder->deleteAllRecoverableRecordings(), (AudioRecorder::DeleteAllResult{0, 1}));
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/old1.wav")));

    recorder->stopRecording();
    // Once stopped, only the two old WAVs go; the current recording and the text file remain,
    // leaving a count of 1.
    EXPECT_EQ(recorder->deleteAllRecoverableRecordings(), (AudioRecorder::DeleteAllResult{2, 0}));
    EXPECT_TRUE(QFile::exists(current.toLocalFile()));
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/keep.txt")));
    EXPECT_EQ(recorder->recoverableRecordingCount(), 1);
}

// The raw values are display strings, and parsing matches them exactly, so a lowercase "recording"
// is rejected.
TEST(AudioCaptureActivity, RawValues) {
    EXPECT_EQ(rawValue(AudioCaptureActivity::idle), QStringLiteral("Idle"));
    EXPECT_EQ(rawValue(AudioCaptureActivity::monitoring), QStringLiteral("Level meter"));
    EXPECT_EQ(rawValue(AudioCaptureActivity::recording), QStringLiteral("Recording"));
    EXPECT_EQ(audioCaptureActivity(QStringLiteral("Level meter")), AudioCaptureActivity::monitoring);
    EXPECT_EQ(audioCaptureActivity(QStringLiteral("recording")), std::nullopt);
}

TEST_F(RecorderTest, InitialPublishedState) {
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_EQ(recorder->activity(), AudioCaptureActivity::idle);
    EXPECT_EQ(recorder->activeInputName(), QStringLiteral("System Default Microphone"));
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Microphone is idle."));
    EXPECT_EQ(recorder->lastErrorMessage(), std::nullopt);
    EXPECT_EQ(recorder->activeSampleRate(), std::nullopt);
    EXPECT_EQ(recorder->liveTranscript(), QString());
    // The ignore deadline starts in the past, so configuration changes are heeded from the start.
    EXPECT_LT(recorder->ignoreConfigurationChangesUntil(), QDateTime::currentDateTimeUtc());
}

}  // namespace
