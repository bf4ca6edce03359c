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
#include <atomic>
#include <cmath>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {
constexpr int kEot = 50257;
constexpr int kTimestamp0 = 50364;
int at(double seconds) { return kTimestamp0 + int(std::lround(seconds / 0.02)); }

// `scripted`: answers " Hello world"; otherwise the decoder samples random tokens until its
// limit in every window, which keeps a long recording busy, each step made dearer by a wider
// text state.
QString writeModel(const QString& path, bool scripted = true) {
    WhisperTestModelSpec spec;
    spec.audioState = 32;
    spec.audioHeads = 2;
    spec.audioLayers = 1;
    spec.textState = scripted ? 64 : 256;
    spec.textHeads = 2;
    spec.textLayers = 1;
    WhisperTestModel model(spec);
    if (scripted) model.scriptDecoder({{2, at(0)}, {3, 2425}, {4, 1002}, {5, at(1)}, {6, kEot}});  // " Hello world"
    model.write(path, true);
    return path;
}

// Passes each call to the engine it wraps, counting the decodes that began and those that
// ended, and of these the ones that ended cancelled.
class WatchedEngine final : public LocalWhisperEngine {
public:
    std::optional<int> firstSpecialToken() const override { return inner->firstSpecialToken(); }
    std::vector<int> encode(const QString& text) const override { return inner->encode(text); }
    QStringList supportedLanguageCodes() const override { return inner->supportedLanguageCodes(); }
    WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                                           const std::function<bool()>& isCancelled) const override {
        ++begun;
        auto decoded = inner->transcribe(samples, options, isCancelled);
        if (!decoded && decoded.error().code == WhisperError::Code::cancelled) ++endedCancelled;
        ++ended;
        return decoded;
    }

    std::shared_ptr<LocalWhisperEngine> inner;  // set before the client uses it
    mutable std::atomic<int> begun{0};
    mutable std::atomic<int> ended{0};
    mutable std::atomic<int> endedCancelled{0};
};

class LocalWhisperDictation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* service : {"DISPLAY", "PULSE_SERVER"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
        ASSERT_FALSE(qgetenv("VELLICOR_TEST_SINK").isEmpty());
        useModel(writeModel(dir.filePath(QStringLiteral("model.bin"))));
    }
    // `watched`, when given, stands between the client and the engine.
    void useModel(const QString& model, std::shared_ptr<WatchedEngine> watched = nullptr) {
        LocalWhisperClient::setSharedForTesting(nullptr);
        client = std::make_unique<LocalWhisperClient>([model, watched](const LocalWhisperEngineRequest& request) {
            auto engine = LocalWhisperEngines::fromModelFile(model, request.isCancelled, 1);
            if (!engine || !watched) return engine;
            watched->inner = *engine;
            return WhisperExpected<std::shared_ptr<LocalWhisperEngine>>(std::shared_ptr<LocalWhisperEngine>(watched));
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

    ASSERT_TRUE(rig.startDictation());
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
    // The real engine on a model that never answers, watched for the start and end of its
    // decodes.
    auto watched = std::make_shared<WatchedEngine>();
    useModel(writeModel(dir.filePath(QStringLiteral("busy.bin")), false), watched);

    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 4);
    rig.defaults.set(QStringLiteral("WhisperModelInstalled.base"), true);
    // Forty windows of random tokens on one thread: the whole decode takes minutes, far
    // longer than any wait below.
    const QString path = PipelineRig::writeWav(1200.0);
    rig.beginDictation(4, path, 1200 * 16000, std::nullopt, true);
    rig.delegate->stopAndTranscribe();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return watched->begun > 0; }, 120s)) << "the decode never began";
    ASSERT_EQ(watched->ended, 0) << "the decode ended before the cancel";
    rig.delegate->cancelActiveTranscription();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !client->hasActiveTask(); }));
    // The decode stops within a decoder step, as cancelled, long before its end.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return watched->ended > 0; })) << "the decode went on after the cancel";
    EXPECT_EQ(watched->endedCancelled, 1) << "the decode ran to its end";
    // The model thread is free again: a new job runs on it.
    std::optional<LocalWhisperClient::Result> next;
    client->transcribe(PipelineRig::writeWav(0.5), false, {}, false, true, false, [&](const auto& r) { next = r; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return next.has_value(); })) << "the cancelled decode held the model thread";
    EXPECT_EQ(rig.cancelledCount, 1);
    EXPECT_TRUE(rig.completedLines.isEmpty()) << rig.completedLines.join('|').toStdString();
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
    EXPECT_EQ(client->loadedVariant(), QStringLiteral("base")) << "cancelling keeps the model loaded";
}

}  // namespace
