// A dictation with the default on-device engine, on the harness's real services: a
// sentence spoken by espeak-ng is played into the virtual microphone while the recorder
// records, the real on-device recognizer (PocketSphinx, with a grammar) turns the
// recording into text, and the text is left on the X clipboard.
#include "ClipboardTools.h"
#include "PipelineRig.h"
#include "SpeechAudio.h"

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {

class OnDeviceDictation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* service : {"DISPLAY", "PULSE_SERVER"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
        sink = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_SINK"));
        ASSERT_FALSE(sink.isEmpty());
        SpeechRecognizer::setFactoryForTesting([](const QLocale& locale) {
            return std::make_shared<PocketSphinxRecognizer>(locale, SpeechAudio::grammarModel());
        });
    }
    void TearDown() override { SpeechRecognizer::setFactoryForTesting({}); }

    // Plays `path` into the virtual microphone, keeping the event loop turning meanwhile.
    bool play(const QString& path) {
        QProcess paplay;
        paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
        if (!TestEnvironment::waitUntil([&] { return paplay.state() == QProcess::NotRunning; }, 60s)) {
            paplay.kill();
            paplay.waitForFinished();
            return false;
        }
        return paplay.exitStatus() == QProcess::NormalExit && paplay.exitCode() == 0;
    }

    QString sink;
};

TEST_F(OnDeviceDictation, SentenceSpokenIntoTheMicrophoneIsRecognizedAndLeftOnTheClipboard) {
    const QString sentence = QStringLiteral("open the window please");
    // What the recognizer delivers with "AutomaticPunctuation" on, the default.
    const QString delivered = QStringLiteral("Open the window please.");
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("sentence.wav"));
    ASSERT_TRUE(SpeechAudio::speak(sentence, speech));

    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);  // the application's own engines
    EXPECT_EQ(rig.defaults.integer(QStringLiteral("TranscriptionEngine")), 1) << "on-device recognition is the default";
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), true);

    // Something else on the clipboard first, so the dictation has to replace it.
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("copied before the dictation"));

    rig.delegate->startRecording(false, true);
    ASSERT_TRUE(rig.delegate->currentTranscriptionJob.has_value()) << rig.noticeLines().join('\n').toStdString();
    const QString recording = rig.delegate->currentTranscriptionJob->audioURL;
    const QUrl url = QUrl::fromLocalFile(recording);
    AudioRecorder& recorder = AudioRecorder::shared();
    auto framesWritten = [&] { return recorder.captureIntegrityState().snapshot(url).framesWritten; };
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return framesWritten() > 0 && recorder.activeSampleRate(); }, 20s));

    // The source's clock runs in real time: once the recording holds the time the playback
    // took and a second more, the whole sentence is in it, however late the tap delivers.
    const qint64 framesBefore = framesWritten();
    QElapsedTimer playback;
    playback.start();
    ASSERT_TRUE(play(speech));
    const double rate = *recorder.activeSampleRate();
    const qint64 enough = framesBefore + qint64((playback.elapsed() / 1000.0 + 1.0) * rate);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return framesWritten() >= enough; }, 60s))
        << framesWritten() << " of " << enough << " frames";

    rig.delegate->stopAndTranscribe();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.completedLines.isEmpty(); }, 120s))
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_EQ(rig.completedLines.join('|').toStdString(), delivered.toStdString())
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return readClipboard() == delivered.toUtf8(); }, 30s))
        << readClipboard().value_or("(unreadable)").constData();

    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().front().text.toStdString(), delivered.toStdString());
    EXPECT_EQ(UsageTracker::loadHistory().front().engine, QStringLiteral("Apple Speech"));
    EXPECT_FALSE(QFile::exists(recording)) << "a delivered dictation deletes its recording";
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
}

}  // namespace
