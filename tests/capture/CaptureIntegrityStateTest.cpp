/*
 * Tests the per-recording counters that the capture tap writes from any thread: frames written,
 * the first write error and whether speech was seen. begin resets all of them and picks the
 * recording they belong to, and snapshot answers only for that recording's URL after its path is
 * standardized. Any other URL gets the empty snapshot.
 */
#include "capture/CaptureIntegrityState.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// Two fixed recording URLs; neither file needs to exist.
const QUrl kFirst = QUrl::fromLocalFile(QStringLiteral("/data/Recoverable Recordings/first.wav"));
const QUrl kSecond = QUrl::fromLocalFile(QStringLiteral("/data/Recoverable Recordings/second.wav"));

TEST(CaptureIntegrityState, SnapshotBeforeAnyBeginIsEmpty) {
    CaptureIntegrityState state;
    EXPECT_EQ(state.snapshot(kFirst), CaptureIntegrityState::Snapshot{});
    // Writes without a begun recording are dropped and never show up in a later snapshot.
    state.addFramesWritten(10);  // a stray writer without a recording changes no answer
    EXPECT_EQ(state.snapshot(kFirst), CaptureIntegrityState::Snapshot{});
}

TEST(CaptureIntegrityState, MatchesOnlyTheStandardizedRecordingURL) {
    CaptureIntegrityState state;
    // The "." and "x/.." components standardize to kFirst, so both spellings reach the same
    // counts.
    state.begin(QUrl::fromLocalFile(QStringLiteral("/data/./Recoverable Recordings/x/../first.wav")));
    state.addFramesWritten(4096);
    EXPECT_EQ(state.snapshot(kFirst).framesWritten, 4096);
    EXPECT_EQ(state.snapshot(QUrl::fromLocalFile(QStringLiteral("/data/Recoverable Recordings/./first.wav"))).framesWritten,
              4096);
    EXPECT_EQ(state.recordingURL(), kFirst);

    state.begin(kSecond);
    // After begin with a new URL, the old URL gets no answer at all, not the stale counts.
    EXPECT_EQ(state.snapshot(kFirst), CaptureIntegrityState::Snapshot{}) << "old counts must not answer for the old URL";
    EXPECT_EQ(state.snapshot(kSecond), CaptureIntegrityState::Snapshot{});
}

TEST(CaptureIntegrityState, FirstWriteErrorWinsAndBeginClearsEverything) {
    CaptureIntegrityState state;
    state.begin(kFirst);
    state.addFramesWritten(100);
    state.recordWriteError(QStringLiteral("Disk full"));
    state.recordWriteError(QStringLiteral("Another failure"));
    state.markSpeechObserved();
    state.addFramesWritten(50);
    // Frames keep adding after an error (100 + 50 = 150), only the first error text is kept, and
    // the speech flag sticks.
    EXPECT_EQ(state.snapshot(kFirst), (CaptureIntegrityState::Snapshot{150, QStringLiteral("Disk full"), true}));

    // Beginning the same URL again still clears everything.
    state.begin(kFirst);
    EXPECT_EQ(state.snapshot(kFirst), CaptureIntegrityState::Snapshot{});
}

TEST(CaptureIntegrityState, ConcurrentWritersLoseNoFrames) {
    CaptureIntegrityState state;
    state.begin(kFirst);
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([&state] {
            for (int i = 0; i < 10000; ++i) state.addFramesWritten(1);
        }));
        threads.back()->start();
    }
    // Snapshots taken during the writes must not disturb the count.
    for (int i = 0; i < 1000; ++i) state.snapshot(kFirst);  // readers meanwhile
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    // Four threads times 10000 single frames: nothing is lost to the race.
    EXPECT_EQ(state.snapshot(kFirst).framesWritten, 40000);
}

}  // namespace
