// Dictations with the OpenAI live engine through the whole pipeline: the recorder on the
// harness's virtual microphone, the real live client on a loopback realtime peer, and the
// real OpenAI file client on a loopback HTTPS peer for the fallback.
#include "LoopbackHttpsServer.h"
#include "LoopbackRealtimePeer.h"
#include "PipelineRig.h"
#include "TestCertificates.h"

#include "capture/AudioRecorder.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "history/UsageTracker.h"
#include "platform/linux/QtHttpTransport.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The test checks it arrives at the file peer as "Bearer " followed by this key.
constexpr const char* kKey = "sk-pipeline-live-7781";

// peer answers the realtime session and filePeer the fallback's file upload; both listen before
// the rig is built.
class LiveDictation : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder records from the harness's virtual microphone over PulseAudio, and the
        // delegate needs the session bus.
        for (const char* service : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
        ASSERT_TRUE(TestCertificates::shared().isValid());
        ASSERT_TRUE(peer.listen());
        ASSERT_TRUE(filePeer.listen());
        // Hosts point at the realtime peer first; the fallback test repoints them at filePeer
        // mid-dictation.
        CloudServiceHosts::setTestBaseForTesting(peer.authority());
        QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
        rig = std::make_unique<PipelineRig>();
        TranscriptionEngines::setSharedForTesting(nullptr);  // the real clients
        rig->defaults.set(QStringLiteral("TranscriptionEngine"), 5);
        rig->defaults.set(QStringLiteral("AutoPaste"), false);
        rig->setKey(APICredentialProvider::openAI, QString::fromLatin1(kKey));
    }

    void TearDown() override {
        // The recorder is shared across tests, so a test that stopped early must not leave it
        // recording. The rig goes before the test hosts are cleared, and a short spin lets queued
        // events run before the next test.
        if (AudioRecorder::shared().isRecording()) AudioRecorder::shared().stopRecording();
        rig.reset();
        CloudServiceHosts::setTestBaseForTesting(QString());
        QtHttpTransport::setTestCertificateAuthorities({});
        TestEnvironment::spin(50ms);
    }

    // Starts a dictation and waits until the recorder has written half a second of audio (at
    // the virtual microphone's 48 kHz): enough to hold a word.
    bool recordSomeAudio() {
        rig->delegate->startRecording(false, true);
        PipelineRig::settle();
        // No job means the dictation never started, so this fails at once instead of waiting.
        if (!rig->delegate->currentTranscriptionJob) return false;
        const QUrl url = QUrl::fromLocalFile(rig->delegate->currentTranscriptionJob->audioURL);
        return TestEnvironment::waitUntil(
            [&] { return AudioRecorder::shared().captureIntegrityState().snapshot(url).framesWritten > 24000; }, 20s);
    }

    QString historyEngine() const {
        const auto history = UsageTracker::loadHistory();
        // Gives the engine only when exactly one record exists; otherwise the record count, so a
        // failed comparison shows how many there were.
        return history.size() == 1 ? history.front().engine : QStringLiteral("<%1 records>").arg(history.size());
    }

    LoopbackRealtimePeer peer;
    LoopbackHttpsServer filePeer;
    std::unique_ptr<PipelineRig> rig;
};

TEST_F(LiveDictation, LiveWordsShowWhileSpeakingAndTheFinalTextIsDelivered) {
    // The peer sends two deltas after the first append, shown together as "Live words", and a
    // padded final text on commit, which is delivered trimmed.
    peer.script.deltasOnFirstAppend = {QStringLiteral("Live"), QStringLiteral(" words")};
    peer.script.transcriptOnCommit = QStringLiteral(" Live words, finished. ");
    ASSERT_TRUE(recordSomeAudio());
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return AudioRecorder::shared().liveTranscript() == "Live words"; }))
        << AudioRecorder::shared().liveTranscript().toStdString();
    EXPECT_EQ(rig->delegate->currentState, AppDelegate::StatusItemState::recording);
    rig->delegate->stopAndTranscribe();

    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return rig->completedLines == QStringList{QStringLiteral("Live words, finished.")}; }, 20s))
        << rig->completedLines.join('|').toStdString();
    EXPECT_EQ(historyEngine(), QStringLiteral("OpenAI GPT Live"));
    // Stopping ends the stream with a commit, and more than 4000 bytes of audio went out before
    // it.
    EXPECT_EQ(peer.messageTypes().last(), QStringLiteral("input_audio_buffer.commit"));
    EXPECT_GT(peer.appendedAudio().size(), 4000) << "the recorded audio was streamed";
    EXPECT_EQ(filePeer.requestCount(), 0);
    // The session closes with code 1001 once the final text has come.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer.closeCodes() == QList<int>{1001}; }));
}

TEST_F(LiveDictation, APeerFailingMidStreamFallsBackToFileTranscriptionOfTheRecording) {
    // Waiting for the peer to drop after its third append, before stopping, makes
    // stopAndTranscribe take the fallback path.
    peer.script.dropAfterAppends = 3;
    filePeer.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, R"({"text":"From the file."})"); });
    ASSERT_TRUE(recordSomeAudio());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return peer.connectionCount() == 1 && !peer.hasOpenConnection(); }));
    // The session failed while the user spoke; the fallback goes to the file peer.
    CloudServiceHosts::setTestBaseForTesting(filePeer.authority());
    rig->delegate->stopAndTranscribe();

    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return rig->completedLines == QStringList{QStringLiteral("From the file.")}; }, 20s))
        << rig->completedLines.join('|').toStdString();
    ASSERT_EQ(filePeer.requestCount(), 1);
    const RecordedRequest& request = filePeer.requests().front();
    EXPECT_EQ(request.target, QByteArray("/v1/audio/transcriptions"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + kKey);
    // A WAV file starts with "RIFF", so the uploaded body holds the recording.
    EXPECT_TRUE(request.body.contains("RIFF")) << "the recording itself is uploaded";
    EXPECT_EQ(historyEngine(), QStringLiteral("OpenAI API (GPT Live fallback)"));
}

TEST_F(LiveDictation, DiscardingAndQuittingCloseTheSession) {
    ASSERT_TRUE(recordSomeAudio());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return peer.hasOpenConnection(); }));
    // A left click with Control held discards the dictation: the job is gone and the session
    // closes with 1001.
    rig->delegate->statusItemClicked(StatusItemClick{StatusItemClick::Button::left, /*controlHeld=*/true});
    EXPECT_FALSE(rig->delegate->currentTranscriptionJob.has_value());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer.closeCodes() == QList<int>{1001}; }));

    ASSERT_TRUE(recordSomeAudio());
    // The second recording opens a second connection; quitting closes it with 1001 too, and
    // neither discarding nor quitting sends a file upload.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return peer.connectionCount() == 2 && peer.hasOpenConnection(); }));
    rig->delegate->applicationWillTerminate();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer.closeCodes() == (QList<int>{1001, 1001}); }));
    EXPECT_EQ(filePeer.requestCount(), 0);
}

}  // namespace
