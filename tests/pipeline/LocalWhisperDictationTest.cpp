// A dictation with engine 4 on the harness's real services: a sentence spoken by espeak-ng
// is played into the virtual microphone while the recorder records, the application's
// Local Whisper client transcribes the recording with the real engine on a small
// random-weight model (its decoder scripted to answer " Hello world"), and the text is
// delivered to the clipboard. Then "Cancel Active Transcription" and quit on the same client.
#include "ClipboardTools.h"
#include "MicrophoneSpeech.h"
#include "PipelineRig.h"
#include "SpeechAudio.h"
#include "WhisperTestModel.h"

#include "engines/local/LocalWhisperClient.h"
#include "history/UsageTracker.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {
constexpr int kEot = 50257;
constexpr int kTimestamp0 = 50364;
int at(double seconds) { return kTimestamp0 + int(std::lround(seconds / 0.02)); }

// `scripted`: answers " Hello world"; otherwise the decoder samples random tokens until its
// limit in every window, which keeps a long recording busy.
QString writeModel(const QString& path, bool scripted = true) {
    WhisperTestModelSpec spec;
    spec.audioState = 32;
    spec.audioHeads = 2;
    spec.audioLayers = 1;
    spec.textState = 64;
    spec.textHeads = 2;
    spec.textLayers = 1;
    WhisperTestModel model(spec);
    if (scripted) model.scriptDecoder({{2, at(0)}, {3, 2425}, {4, 1002}, {5, at(1)}, {6, kEot}});  // " Hello world"
    model.write(path, true);
    return path;
}

class LocalWhisperDictation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* service : {"DISPLAY", "PULSE_SERVER"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
        ASSERT_FALSE(qgetenv("VELLICOR_TEST_SINK").isEmpty());
        useModel(writeModel(dir.filePath(QStringLiteral("model.bin"))));
    }
    void useModel(const QString& model) {
        LocalWhisperClient::setSharedForTesting(nullptr);
        client = std::make_unique<LocalWhisperClient>([model](const LocalWhisperEngineRequest& request) {
            return LocalWhisperEngines::fromModelFile(model, request.isCancelled, 2);
        });
        LocalWhisperClient::setSharedForTesting(client.get());
    }
    void TearDown() override { LocalWhisperClient::setSharedForTesting(nullptr); }

    QTemporaryDir dir;
    std::unique_ptr<LocalWhisperClient> client;
};

TEST_F(LocalWhisperDictation, SpokenSentenceIsTranscribedByLocalWhisperAndDelivered) {
    const QString speech = dir.filePath(QStringLiteral("sentence.wav"));
    ASSERT_TRUE(SpeechAudio::speak(QStringLiteral("open the window please"), speech));

    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);  // the application's own engines
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 4);
    rig.defaults.set(QStringLiteral("WhisperModelInstalled.base"), true);
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), true);

    // Switching to engine 4 preloads the installed model.
    rig.delegate->handleTranscriptionEngineChange(Notification{QStringLiteral("TranscriptionEngineChanged"), 4, {}});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client->loadedVariant() == QStringLiteral("base"); }, 60s))
        << client->statusMessage().toStdString();

    rig.delegate->startRecording(false, true);
    ASSERT_TRUE(rig.delegate->currentTranscriptionJob.has_value()) << rig.noticeLines().join('\n').toStdString();
    const QString recording = rig.delegate->currentTranscriptionJob->audioURL;
    ASSERT_NO_FATAL_FAILURE(MicrophoneSpeech::record(recording, speech, 0.5));

    rig.delegate->stopAndTranscribe();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.completedLines.isEmpty(); }, 120s))
        << rig.noticeLines().join('\n').toStdString();
    EXPECT_EQ(rig.completedLines.join('|').toStdString(), "Hello world") << rig.noticeLines().join('\n').toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return readClipboard() == QByteArray("Hello world"); }, 30s));
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    const HistoryItem item = UsageTracker::loadHistory().front();
    EXPECT_EQ(item.engine, QStringLiteral("Local Whisper"));
    ASSERT_TRUE(item.diagnostics.has_value());
    EXPECT_EQ(item.diagnostics->whisperModel, QStringLiteral("base"));
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
    EXPECT_TRUE(client->isIdleReleaseScheduled());

    // Quitting releases the model.
    rig.delegate->applicationWillTerminate();
    EXPECT_FALSE(client->loadedVariant().has_value());
    EXPECT_EQ(client->statusMessage(), QStringLiteral("The Vellicor is quitting."));
}

TEST_F(LocalWhisperDictation, CancelActiveTranscriptionStopsTheDecode) {
    useModel(writeModel(dir.filePath(QStringLiteral("busy.bin")), false));
    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 4);
    rig.defaults.set(QStringLiteral("WhisperModelInstalled.base"), true);
    // A long recording keeps the decode busy for well over a minute.
    const QString path = PipelineRig::writeWav(1200.0);
    rig.beginDictation(4, path, 1200 * 16000, std::nullopt, true);
    rig.delegate->stopAndTranscribe();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client->hasActiveTask(); }));
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return client->statusMessage() == QStringLiteral("Transcribing privately on this computer\u2026"); }, 60s));
    TestEnvironment::spin(300ms);
    ASSERT_TRUE(client->hasActiveTask()) << "the decode ended before the cancel";
    rig.delegate->cancelActiveTranscription();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !client->hasActiveTask(); }));
    // The model thread is free again: a new job runs on it long before the cancelled decode
    // could have ended.
    std::optional<LocalWhisperClient::Result> next;
    client->transcribe(PipelineRig::writeWav(0.5), false, {}, false, true, false, [&](const auto& r) { next = r; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return next.has_value(); }, 30s))
        << "the cancelled decode held the model thread";
    EXPECT_EQ(rig.cancelledCount, 1);
    EXPECT_TRUE(rig.completedLines.isEmpty()) << rig.completedLines.join('|').toStdString();
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
    EXPECT_EQ(client->loadedVariant(), QStringLiteral("base")) << "cancelling keeps the model loaded";
}

}  // namespace
