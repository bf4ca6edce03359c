// A dictation started while the sound server hangs (stopped with SIGSTOP), on a sound server of
// the test's own: before the application ever reached it, after a dictation left the
// connection open, and while the level meter runs (the press stops it). The start gives up
// within its bound, the notice and the log name the server as the cause, and the main thread
// keeps turning meanwhile.
#include "PipelineRig.h"
#include "PulseTestSupport.h"

#include "capture/AudioRecorder.h"
#include "platform/Log.h"
#include "support/MainThreadTurns.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace PulseTestSupport;

namespace {

TEST(FrozenSoundServer, AStartGivesUpWithinItsBoundNamingTheServerWhileTheMainThreadTurns) {
    if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the sound server of tools/with-services";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PrivateSoundServer server(folder.path());  // resumed and killed when the test ends, however it ends
    ASSERT_TRUE(server.isRunning());
    // Before anything of the application connects: every connection goes to this server.
    qputenv("PULSE_SERVER", server.address.toUtf8());

    QMutex logLock;
    QStringList log;
    Log::setSinkForTesting([&](const QString& line) {
        QMutexLocker locker(&logLock);
        log << line;
    });
    auto logged = [&](const QString& text) {
        QMutexLocker locker(&logLock);
        return log.filter(text).size();
    };

    PipelineRig rig;
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 1);  // on-device: no key to ask for
    MainThreadTurns turns;

    const QString notice = QStringLiteral(
        "Recording Error / Could not start audio recorder. The sound server did not answer within 5 seconds.");
    enum class Before { nothing, aDictation, theMeterRuns };
    const struct {
        const char* name;
        Before before;
    } rows[] = {
        {"the first start, the connection never set up", Before::nothing},
        {"a start after a dictation, the connection open", Before::aDictation},
        {"a start while the level meter runs", Before::theMeterRuns},
    };
    int notices = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before == Before::aDictation) {
            server.resume();
            AudioRecorder& recorder = AudioRecorder::shared();
            const std::optional<QUrl> url = recorder.startRecording(std::nullopt, false, nullptr);
            ASSERT_TRUE(url) << recorder.lastErrorMessage().value_or(QString()).toStdString();
            recorder.stopRecording();
            recorder.deleteRecoverableRecording(*url);
        }
        if (row.before == Before::theMeterRuns) {
            server.resume();
            AudioRecorder& recorder = AudioRecorder::shared();
            recorder.startMonitoring(std::nullopt);
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder.isMonitoring(); }))
                << recorder.lastErrorMessage().value_or(QString()).toStdString();
        }
        server.hang();
        // The start's line; the meter's stop may log that the rest of its audio was not read.
        const QString startFailed = AudioEngine::soundServerDidNotAnswerText();
        const qsizetype loggedBefore = logged(startFailed);

        QElapsedTimer took;
        took.start();
        turns.restart();
        rig.delegate->startRecording(false, true);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.delegate->isPreparingRecording; }))
            << "the start never gave up";
        const double seconds = double(took.elapsed()) / 1000.0;

        // Five seconds of patience; a busy machine may add some to it, never another five.
        EXPECT_LT(seconds, 10.0);
        EXPECT_LT(turns.longestGapMilliseconds(), 2000) << "the main thread waited for the sound server";
        ++notices;
        EXPECT_EQ(rig.noticeLines().size(), notices);
        EXPECT_EQ(rig.noticeLines().value(notices - 1), notice);
        EXPECT_EQ(rig.sounds.played().count(QStringLiteral("Sosumi")), notices);
        EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
        EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
        EXPECT_FALSE(AudioRecorder::shared().isRecording());
        EXPECT_EQ(logged(startFailed), loggedBefore + 1) << log.join('\n').toStdString();
        EXPECT_FALSE(AudioRecorder::shared().isMonitoring());
    }
    server.resume();
    Log::setSinkForTesting({});
}

}  // namespace
