// A dictation with the default on-device engine, on the harness's real services: a
// sentence spoken by espeak-ng is played into the virtual microphone while the recorder
// records, the real on-device recognizer (PocketSphinx, with a grammar) turns the
// recording into text, and the text is left on the X clipboard. The Test Window's own
// microphone button drives the same recorder: its dictation lands in the window, never pasted.
#include "ClipboardTools.h"
#include "MicrophoneSpeech.h"
#include "PipelineRig.h"
#include "SpeechAudio.h"

#include "capture/AudioRecorder.h"
#include "diagnostics/TestWindowModel.h"
#include "history/UsageTracker.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "support/TestEnvironment.h"
#include "ui/diagnostics/TestWindowPreferencesView.h"

#include <QFile>
#include <QAbstractButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {

// The temporary directory holds the spoken WAV files and is removed with the fixture.
class OnDeviceDictation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* service : {"DISPLAY", "PULSE_SERVER"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
        ASSERT_FALSE(qgetenv("VELLICOR_TEST_SINK").isEmpty());
        // Each recognizer the application asks for becomes a PocketSphinxRecognizer for the
        // requested locale using the grammar model from SpeechAudio.
        SpeechRecognizer::setFactoryForTesting([](const QLocale& locale) {
            return std::make_shared<PocketSphinxRecognizer>(locale, SpeechAudio::grammarModel());
        });
    }
    // An empty factory ends the override with each test.
    void TearDown() override { SpeechRecognizer::setFactoryForTesting({}); }

    QTemporaryDir dir;
};

TEST_F(OnDeviceDictation, SentenceSpokenIntoTheMicrophoneIsRecognizedAndLeftOnTheClipboard) {
    const QString sentence = QStringLiteral("open the window please");
    // What the recognizer delivers with "AutomaticPunctuation" on, the default.
    const QString delivered = QStringLiteral("Open the window please.");
    const QString speech = dir.filePath(QStringLiteral("sentence.wav"));
    ASSERT_TRUE(SpeechAudio::speak(sentence, speech));

    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);  // the application's own engines
    // Read before any setting is made, so it checks the rig's untouched defaults.
    EXPECT_EQ(rig.defaults.integer(QStringLiteral("TranscriptionEngine")), 1) << "on-device recognition is the default";
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), true);

    // Something else on the clipboard first, so the dictation has to replace it.
    ClipboardTools::ForeignOwner user;
    // Another client owns the clipboard with different text, so the later clipboard wait passes
    // only once the dictation has replaced it.
    ASSERT_TRUE(user.start("copied before the dictation"));

    ASSERT_TRUE(rig.startDictation());
    ASSERT_TRUE(rig.delegate->currentTranscriptionJob.has_value()) << rig.noticeLines().join('\n').toStdString();
    const QString recording = rig.delegate->currentTranscriptionJob->audioURL;
    // record fails with fatal assertions inside its own function; this stops the test here when
    // any of them did.
    ASSERT_NO_FATAL_FAILURE(MicrophoneSpeech::record(recording, speech, 1.0));

    rig.delegate->stopAndTranscribe();
    // Stopping hands the recording to the recognizer; the wait ends with the first delivered line
    // or after two minutes.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.completedLines.isEmpty(); }, 120s))
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_EQ(rig.completedLines.join('|').toStdString(), delivered.toStdString())
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return readClipboard() == delivered.toUtf8(); }, 30s))
        << readClipboard().value_or("(unreadable)").constData();

    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().front().text.toStdString(), delivered.toStdString());
    EXPECT_EQ(UsageTracker::loadHistory().front().engine, QStringLiteral("Apple Speech"));
    // The recording path was taken from the job before stopping, so its absence shows the delivery
    // removed the file.
    EXPECT_FALSE(QFile::exists(recording)) << "a delivered dictation deletes its recording";
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
}

TEST_F(OnDeviceDictation, TestWindowMicrophoneButtonShowsTheTextInTheWindowAndNeverPastes) {
    const QString speech = dir.filePath(QStringLiteral("sentence.wav"));
    ASSERT_TRUE(SpeechAudio::speak(QStringLiteral("close the door"), speech));
    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);  // the application's own engines
    // With AutoPaste on, any paste would be attempted, so zero key downs later shows the window's
    // job forbids it.
    rig.defaults.set(QStringLiteral("AutoPaste"), true);  // a dictation from anywhere else would paste
    // The page reaches the application through this shared reference, here the rig's delegate.
    AppDelegate::setWeakSharedForTesting(rig.delegate.get());  // the running application's delegate
    TestWindowPreferencesView page;
    page.show();

    page.microphoneButton()->click();
    // The click starts the recording asynchronously; the job exists only once preparation has
    // finished.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.delegate->isPreparingRecording; }));
    ASSERT_TRUE(rig.delegate->currentTranscriptionJob.has_value()) << rig.noticeLines().join('\n').toStdString();
    EXPECT_FALSE(rig.delegate->currentTranscriptionJob->allowsPaste);
    EXPECT_EQ(page.statusText(), QStringLiteral("Listening…"));
    ASSERT_NO_FATAL_FAILURE(MicrophoneSpeech::record(rig.delegate->currentTranscriptionJob->audioURL, speech, 1.0));

    // A second click while listening stops the recording and transcribes it.
    page.microphoneButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.completedLines.isEmpty(); }, 120s))
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_EQ(page.displayedText().toStdString(), "Close the door.");
    EXPECT_EQ(page.statusText(), QStringLiteral("Ready"));
    EXPECT_FALSE(page.isTranscribing());
    // Lets queued events run so a late paste or clipboard write would be counted.
    PipelineRig::settle();
    EXPECT_EQ(rig.keys.downs, 0) << "the Test Window never pastes";
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 0);
}

TEST_F(OnDeviceDictation, TestWindowMicrophoneButtonCancelsWhileTranscribing) {
    const QString speech = dir.filePath(QStringLiteral("sentence.wav"));
    ASSERT_TRUE(SpeechAudio::speak(QStringLiteral("stop the recording"), speech));
    // The rig's engines are left in place here, so the offline request stays pending and the test
    // controls when it answers.
    PipelineRig rig;  // its on-device engine holds the result until the test answers
    AppDelegate::setWeakSharedForTesting(rig.delegate.get());
    TestWindowPreferencesView page;
    page.show();

    page.microphoneButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.delegate->isPreparingRecording; }));
    ASSERT_TRUE(rig.delegate->currentTranscriptionJob.has_value()) << rig.noticeLines().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(MicrophoneSpeech::record(rig.delegate->currentTranscriptionJob->audioURL, speech, 1.0));
    page.microphoneButton()->click();
    // Both conditions together mean a decode is in flight, so the next click acts on a
    // transcription rather than on a recording.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return page.isTranscribing() && rig.engines.offlineSpeechRequest; }, 30s))
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_EQ(page.statusText(), QStringLiteral("Transcribing…"));
    EXPECT_EQ(page.microphoneButton()->toolTip(), QStringLiteral("Cancel Transcription"));

    // While transcribing, the button's click cancels.
    page.microphoneButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.cancelledCount == 1; }));
    EXPECT_FALSE(page.isTranscribing());
    EXPECT_EQ(page.statusText(), QStringLiteral("Ready"));
    EXPECT_TRUE(rig.engines.offlineSpeechRequest->isCancelled());
    EXPECT_FALSE(AudioRecorder::shared().isRecording()) << "cancelling never starts a new recording";

    // The engine's late answer shows nowhere.
    if (rig.engines.pendingOfflineSpeech)
        rig.engines.pendingOfflineSpeech(OfflineSpeechTranscript{QStringLiteral("Stop the recording."), true}, std::nullopt);
    // The engine answers after the cancel; settling gives that answer time to reach the lines, the
    // window or the keys, where none of it should show.
    PipelineRig::settle();
    EXPECT_TRUE(rig.completedLines.isEmpty());
    EXPECT_FALSE(TestWindowModel::hasResult(page.resultText())) << page.resultText().toStdString();
    EXPECT_EQ(rig.keys.downs, 0);
}

}  // namespace
