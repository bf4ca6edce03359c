// The client on the real engine: small random-weight models written here (their decoder
// scripted so that the text is known), model files that are missing, cut short or foreign,
// downloads that fail their checksum or are cancelled, and a very long silent recording.
#include "LocalWhisperRig.h"
#include "ModelFileServer.h"
#include "WhisperTestModel.h"

#include "engines/local/whisper/WhisperModelFetcher.h"

#include <QFile>
#include <QHash>
#include <cstdio>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Token ids in the test model's vocabulary, used to script its decoder and to bound the prompt
// check.
constexpr int kEot = 50257;
constexpr int kTimestamp0 = 50364;
constexpr int kHello = 2425;  // " Hello"
constexpr int kWorld = 1002;  // " world"
// Timestamp tokens count 0.02 s steps from kTimestamp0, so at(1) = 50364 + 50 = 50414.
int at(double seconds) { return kTimestamp0 + int(std::lround(seconds / 0.02)); }

// One layer each, with small widths; the text comes from the scripted decoder, not from the random
// weights.
WhisperTestModelSpec smallSpec() {
    WhisperTestModelSpec spec;
    spec.audioState = 32;
    spec.audioHeads = 2;
    spec.audioLayers = 1;
    spec.textState = 64;
    spec.textHeads = 2;
    spec.textLayers = 1;
    return spec;
}

// Writes a model that answers " Hello world" for any audio.
QString writeHelloModel(const QString& path) {
    WhisperTestModel model(smallSpec());
    // The script makes the decoder emit timestamp 0, " Hello", " world", the 1 s timestamp and
    // then end of text.
    model.scriptDecoder({{2, at(0)}, {3, kHello}, {4, kWorld}, {5, at(1)}, {6, kEot}});
    model.write(path, true);
    return path;
}

// A client whose model ids map to model files on disk, loaded by the real engine.
struct ModelFileClient {
    // The factory runs once per engine request; the path is read under the mutex because the test
    // edits the map between preparations, and an id with no entry gets an empty QString.
    explicit ModelFileClient(LocalWhisperRig& rig) {
        client = std::make_unique<LocalWhisperClient>(
            [this](const LocalWhisperEngineRequest& request) {
                QString path;
                {
                    std::lock_guard lock(mutex);
                    path = paths.value(request.modelId);
                }
                return LocalWhisperEngines::fromModelFile(path, request.isCancelled, 2);
            },
            &rig.pressure);
    }
    std::mutex mutex;
    QHash<QString, QString> paths;
    std::unique_ptr<LocalWhisperClient> client;
};

bool waitIdle(LocalWhisperClient& client) {
    // Allows up to two minutes, since the real engine does the work.
    return TestEnvironment::waitUntil([&] { return !client.hasActiveTask(); }, 120s);
}

TEST(LocalWhisperRealEngine, DictationOnARandomWeightModel) {
    LocalWhisperRig rig;
    ModelFileClient files(rig);
    files.paths[QStringLiteral("base")] = writeHelloModel(rig.dir.filePath(QStringLiteral("base.bin")));
    LocalWhisperClient& client = *files.client;
    QStringList statuses;
    // Records every status the client emits, for the ordered check below.
    QObject::connect(&client, &LocalWhisperClient::statusMessageChanged, &client, [&] { statuses << client.statusMessage(); });

    std::optional<LocalWhisperClient::Result> result;
    client.transcribe(rig.wav(0.5, 1.0, 0.5), false, {}, false, true, true, [&](const auto& r) { result = r; });
    ASSERT_TRUE(waitIdle(client));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<LocalWhisperTranscription>(*result)) << errorText(*result).toStdString();
    const auto& t = std::get<LocalWhisperTranscription>(*result);
    // The scripted tokens give exactly this text; no full stop is added.
    EXPECT_EQ(t.text, QStringLiteral("Hello world"));
    EXPECT_EQ(t.segmentCount, 1);
    EXPECT_EQ(t.model, QStringLiteral("base"));
    EXPECT_EQ(client.loadedVariant(), QStringLiteral("base"));
    // Transcribing with nothing prepared first loads the model and then transcribes, giving
    // exactly these three statuses in order.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Loading Local Whisper\u2026"), QStringLiteral("Transcribing privately on this computer\u2026"),
                                     QStringLiteral("Local Whisper transcription complete.")}));
    EXPECT_TRUE(client.supportedLanguageCodes().contains(QStringLiteral("de")));

    // The real tokenizer's prompt holds ordinary tokens only, even for text that spells a special token.
    const auto engine = LocalWhisperEngines::fromModelFile(files.paths[QStringLiteral("base")]);
    ASSERT_TRUE(engine);
    const auto& e = *engine;
    ASSERT_EQ(e->firstSpecialToken(), kEot);
    // The second word spells the end-of-text marker, and the check below requires every prompt
    // token to stay under kEot, so that text must not turn into the special token.
    const auto prompt = LocalWhisperClient::vocabularyPrompt(
        {QStringLiteral("Vellicor"), QStringLiteral("<|endoftext|>")}, [&](const QString& text) { return e->encode(text); },
        *e->firstSpecialToken());
    ASSERT_TRUE(prompt.has_value());
    EXPECT_FALSE(prompt->empty());
    EXPECT_TRUE(std::all_of(prompt->begin(), prompt->end(), [](int token) { return token >= 0 && token < kEot; }));
}

TEST(LocalWhisperRealEngine, BrokenModelFilesFailAndKeepTheLastGoodEngine) {
    LocalWhisperRig rig;
    ModelFileClient files(rig);
    LocalWhisperClient& client = *files.client;
    const QString good = writeHelloModel(rig.dir.filePath(QStringLiteral("base.bin")));
    files.paths[QStringLiteral("base")] = good;
    client.prepareModel(QStringLiteral("base"));
    ASSERT_TRUE(waitIdle(client));
    ASSERT_EQ(client.loadedVariant(), QStringLiteral("base"));

    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile out(rig.dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return out.fileName();
    };
    // Random bytes of the good file's size, from a fixed seed so that runs repeat.
    QByteArray foreign(bytes.size(), '\0');
    std::mt19937 random(3);
    for (char& b : foreign) b = char(random());
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"missing", rig.dir.filePath(QStringLiteral("absent.bin"))},
        {"truncated", write(QStringLiteral("cut.bin"), bytes.left(bytes.size() / 2))},
        {"foreign", write(QStringLiteral("foreign.bin"), foreign)},
        {"empty", write(QStringLiteral("empty.bin"), QByteArray())},
    };
    // Each broken file in turn is mapped to small under the mutex and then prepared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(files.mutex);
            files.paths[QStringLiteral("small")] = c.path;
        }
        std::optional<LocalWhisperClient::PrepareOutcome> outcome;
        client.prepareModel(QStringLiteral("small"), [&](const auto& o) { outcome = o; });
        ASSERT_TRUE(waitIdle(client));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(std::holds_alternative<AppError>(*outcome));
        EXPECT_TRUE(client.statusMessage().startsWith(QStringLiteral("Could not prepare Whisper: "))) << client.statusMessage().toStdString();
        EXPECT_TRUE(client.preparationFailed());
        EXPECT_FALSE(client.isPreparing());
        // Each failure leaves base loaded and small not marked as installed.
        EXPECT_EQ(client.loadedVariant(), QStringLiteral("base"));
        EXPECT_FALSE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.small")));
    }
    // The earlier engine still works.
    std::optional<LocalWhisperClient::Result> result;
    client.transcribe(rig.wav(0.5, 1.0, 0.5), false, {}, false, true, true, [&](const auto& r) { result = r; });
    ASSERT_TRUE(waitIdle(client));
    ASSERT_TRUE(result && std::holds_alternative<LocalWhisperTranscription>(*result));
}

class LocalWhisperDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The local file server needs openssl and a loopback socket; its authority is trusted, and
        // the fetcher's base-URL variable points downloads at it.
        ASSERT_TRUE(server.start()) << "openssl or the loopback socket failed";
        server.trustAuthority();
        qputenv(WhisperModelFetcher::kBaseUrlVariable, server.baseUrl().toUtf8());
    }
    // Unset so the variable does not outlive this fixture.
    void TearDown() override { qunsetenv(WhisperModelFetcher::kBaseUrlVariable); }

    // Six MiB of seeded random bytes served as the model, so the download completes but cannot
    // match the published checksum.
    static QByteArray notAModel() {
        QByteArray bytes(6 * 1024 * 1024, '\0');
        std::mt19937 random(11);
        for (char& b : bytes) b = char(random());
        return bytes;
    }
    ModelFileServer server{notAModel()};
};

TEST_F(LocalWhisperDownload, ChecksumMismatchIsReportedAndNothingIsMarkedInstalled) {
    LocalWhisperRig rig;
    LocalWhisperClient client({}, &rig.pressure);  // the application's engine factory
    std::optional<LocalWhisperClient::PrepareOutcome> outcome;
    client.prepareModel(QStringLiteral("base"), [&](const auto& o) { outcome = o; });
    ASSERT_TRUE(waitIdle(client));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(client.statusMessage(),
              QStringLiteral("Could not prepare Whisper: The Whisper model ggml-base.bin does not match its published checksum."));
    EXPECT_TRUE(client.preparationFailed());
    EXPECT_FALSE(client.isPreparing());
    EXPECT_FALSE(client.loadedVariant().has_value());
    EXPECT_FALSE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.base")));
    // The mismatched download leaves no file behind in the cache.
    EXPECT_FALSE(QFile::exists(WhisperModelFetcher::cacheDirectory() + QStringLiteral("/ggml-base.bin")));
}

TEST_F(LocalWhisperDownload, CancelledDownloadShowsProgressThenTheCancelledLine) {
    // Small chunks stretch the download so that a progress line appears before the cancel.
    server.setChunkSize(64 * 1024);
    LocalWhisperRig rig;
    LocalWhisperClient client({}, &rig.pressure);
    int calls = 0;
    client.prepareModel(QStringLiteral("base"), [&](const auto&) { ++calls; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.statusMessage().endsWith(QStringLiteral(" %")); }, 30s))
        << client.statusMessage().toStdString();
    EXPECT_TRUE(client.statusMessage().startsWith(QStringLiteral("Downloading and preparing Fast \u2014 Base Multilingual\u2026 ")));
    client.cancelPreparation();
    // The cancelled line replaces the progress line at once, without waiting for the download to
    // stop.
    EXPECT_EQ(client.statusMessage(), QStringLiteral("Whisper model preparation cancelled."));
    EXPECT_FALSE(client.isPreparing());
    // The download has stopped and what it handed back to the main thread has run.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.isModelThreadIdle(); }));
    ASSERT_TRUE(TestEnvironment::waitForPostedWork());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(client.statusMessage(), QStringLiteral("Whisper model preparation cancelled."))
        << "no late progress line from the cancelled download";
    EXPECT_FALSE(client.preparationFailed());
}

// Reads the peak resident set size, VmHWM, in kB from /proc/self/status, and returns 0 when the
// file or the line is missing.
long peakKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Two hours of digital silence: decoded without a copy of the samples, and the result is
// the empty-transcript error, not invented text.
TEST(LocalWhisperLongRecording, TwoHoursOfSilence) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    // The engine answers a single space, which must become the empty-transcript error.
    rig.lastEngine()->answers = {{ScriptedWhisperEngine::result(QStringLiteral(" "))}};
    const QString path = rig.dir.filePath(QStringLiteral("silence.wav"));
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // One minute of 16-bit zeros at 16 kHz is 960 000 samples; writing it 120 times gives 115 200
    // 000 samples, two hours.
    const std::vector<short> zeros(16000 * 60, 0);
    for (int minute = 0; minute < 120; ++minute) sf_write_short(file, zeros.data(), sf_count_t(zeros.size()));
    sf_close(file);

    const long before = peakKilobytes();
    const auto job = rig.transcribe(path);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return job->calls == 1; }, 300s));
    // The samples themselves are 450 MiB of floats; nothing may hold a second copy of them.
    const long grown = peakKilobytes() - before;
    std::printf("peak memory grew by %ld MiB for 2 h of audio\n", grown / 1024);
    EXPECT_LT(grown, 2 * 450 * 1024);
    EXPECT_EQ(errorText(*job->result), describe(LocalWhisperError::emptyTranscript));
    ASSERT_EQ(rig.lastEngine()->calls.size(), 1u);
    // The engine received every sample in one call.
    EXPECT_EQ(rig.lastEngine()->calls[0].sampleCount, size_t(2 * 3600 * 16000));
    // The first log line reports the input length as 7 200 s.
    EXPECT_TRUE(rig.logLines[0].startsWith(QStringLiteral("LocalWhisper: input 7200.00s, protected 7200.00s"))) << rig.logLines[0].toStdString();
    QFile::remove(path);
}

}  // namespace
