// The Meta client against the loopback peer: the converted audio and the multipart
// request as they arrive, every reply case, cancellation and the temporary files.
#include "CloudPeerTest.h"

#include "engines/cloud/CloudTranscriptionReplies.h"
#include "engines/cloud/MetaClient.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <sndfile.h>

namespace {
// The default key for transcribe(), which each test checks never reaches the log.
const QString kKey = QStringLiteral("meta-key-0123456789abcdef");

// Header facts libsndfile reports; zeros and frames -1 mark a file that would not open.
struct WavFacts {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    qint64 frames = -1;
};

// Opens the file only to read its header and closes it at once; an unreadable file yields default
// WavFacts.
WavFacts readWav(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return {};
    sf_close(file);
    return {info.samplerate, info.channels, info.format, info.frames};
}

class MetaClientTest : public CloudPeerTest {
protected:
    using Result = MetaClient::Result;

    // A sine recording in the given form.
    QUrl writeRecording(const QString& name, int sampleRate, int channels, double seconds, int format) {
        const QString path = folder() + "/" + name;
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
        // Frames truncate toward zero: 48000 × 3.0 gives 144000 frames, and 0.0 seconds gives an
        // empty recording.
        const qint64 frames = qint64(sampleRate * seconds);
        std::vector<float> samples(size_t(frames * channels));
        // Every channel carries the same sine at amplitude 0.5, with the phase stepping 0.05 per
        // frame, so the audio is never silence.
        for (qint64 i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) samples[size_t(i * channels + c)] = float(0.5 * std::sin(i * 0.05));
        sf_writef_float(file, samples.data(), frames);
        sf_close(file);
        return QUrl::fromLocalFile(path);
    }
    // Runs one transcription to its callback. settle() must succeed and at most one result may
    // arrive; nullopt means no callback came at all.
    std::optional<Result> transcribe(const QUrl& audio, bool diarize = false, const QStringList& keywords = {},
                                     const QString& key = kKey) {
        Delivered<Result> delivered;
        client->transcribe(audio, key, diarize, keywords, delivered.callback());
        delivered.wait();
        EXPECT_TRUE(delivered.settle());
        EXPECT_LE(delivered.count(), 1);
        if (delivered.count() == 0) return std::nullopt;
        return delivered.value();
    }
    // Files in the test folder that carry the client's conversion prefix; each test expects none
    // to remain.
    QStringList leftoverConversions() const {
        return QDir(folder()).entryList({QStringLiteral("murmelo-meta-*")}, QDir::Files);
    }

    // Made once the peer is up: the client fixes its endpoint when it is created.
    void SetUp() override {
        CloudPeerTest::SetUp();
        client = std::make_unique<MetaClient>();
    }

    std::unique_ptr<MetaClient> client;
};

// Checks the whole upload. A 48 kHz stereo float recording must arrive as 16 kHz mono 16-bit PCM,
// 3 s or about 48000 frames, inside a multipart body whose first part is the JSON description.
TEST_F(MetaClientTest, SendsTheRecordingAs16kMonoWavWithItsDescription) {
    const QUrl recording = writeRecording(QStringLiteral("take.wav"), 48000, 2, 3.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    server->enqueue(ScriptedReply::json(200, "{\"text\":\"  hello  \"}"));
    // The key and keywords come padded or blank, so the request must carry the trimmed key and
    // only the one real keyword.
    const auto result = transcribe(recording, true, {" Kubernetes ", "", "  "}, "  " + kKey + "\n");
    ASSERT_TRUE(result && result->isSuccess());
    EXPECT_EQ(result->text(), "hello");

    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest sent = server->requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/asr/transcribe");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_EQ(sent.header("Accept"), "application/json");
    // The boundary must be "Boundary-" plus an uppercase UUID; it is captured to rebuild the exact
    // part delimiters.
    const QRegularExpressionMatch type =
        QRegularExpression("^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$")
            .match(QString::fromLatin1(sent.header("Content-Type")));
    ASSERT_TRUE(type.hasMatch()) << sent.header("Content-Type").toStdString();
    const QByteArray boundary = type.captured(1).toLatin1();

    // Expected layout: the description part, then the audio part named recording.wav, then the
    // closing delimiter, with a CRLF before each delimiter after the first.
    const QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"request\"\r\nContent-Type: application/json\r\n\r\n";
    const QByteArray audioHead = "\r\n--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"recording.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    ASSERT_TRUE(sent.body.startsWith(head));
    ASSERT_TRUE(sent.body.endsWith(tail));
    const qsizetype audioAt = sent.body.indexOf(audioHead);
    ASSERT_GT(audioAt, 0);
    // The description is whatever lies between the first part's head and the audio delimiter.
    const QJsonObject description = QJsonDocument::fromJson(sent.body.mid(head.size(), audioAt - head.size())).object();
    EXPECT_EQ(description, QJsonObject({{"model", "muse-voice-transcribe-1.0"},
                                        {"audioEncoding", "WAV"},
                                        {"mode", "DIARIZATION"},
                                        {"keywords", QJsonArray{"Kubernetes"}}}));
    // The audio bytes between the audio head and the closing tail are saved so libsndfile can read
    // them back.
    const QByteArray wav = sent.body.mid(audioAt + audioHead.size(), sent.body.size() - audioAt - audioHead.size() - tail.size());
    const QString received = writeBytes(QStringLiteral("received.wav"), wav).toLocalFile();
    const WavFacts facts = readWav(received);
    EXPECT_EQ(facts.sampleRate, 16000);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // 3 s at 16 kHz is 48000 frames; the check leaves 100 frames of room.
    EXPECT_NEAR(double(facts.frames), 48000.0, 100.0);

    EXPECT_TRUE(logContains(" MetaClient: Context biasing active with 1 custom keywords."));
    EXPECT_TRUE(logContains(" MetaClient: Prepared 16 kHz mono 16-bit PCM WAV for upload."));
    // The logged size is the uploaded WAV in whole KiB, by integer division.
    EXPECT_TRUE(logContains(QStringLiteral(" MetaClient: Transcribing audio via Meta Muse Voice Transcribe (%1 KB)...").arg(wav.size() / 1024)));
    EXPECT_TRUE(logContains(" MetaClient: Transcription successful (single text field)!"));
    EXPECT_TRUE(leftoverConversions().isEmpty());
    expectLogFreeOf({kKey, "hello"});

    // Without diarization and with only blank keywords: push-to-talk, no keywords member.
    server->enqueue(ScriptedReply::json(200, "{\"text\":\"again\"}"));
    ASSERT_TRUE(transcribe(recording, false, {" ", ""}));
    const QByteArray body = server->requests().last().body;
    // Takes the first part's JSON, from its blank line up to the next delimiter.
    const QJsonObject plain = QJsonDocument::fromJson(body.mid(body.indexOf("\r\n\r\n") + 4, body.indexOf("\r\n--", 10) - body.indexOf("\r\n\r\n") - 4)).object();
    EXPECT_EQ(plain["mode"].toString(), "PUSH_TO_TALK");
    EXPECT_FALSE(plain.contains("keywords"));
    // Still one: only the first request had a real keyword, so only it logged biasing.
    EXPECT_EQ(logLines().filter("Context biasing").size(), 1);
}

// Each reply shape must map to exactly one transcript or one error text. The recording is already
// 16 kHz mono 16-bit.
TEST_F(MetaClientTest, TurnsEachReplyIntoATranscriptOrItsError) {
    const QUrl recording = writeRecording(QStringLiteral("clip.wav"), 16000, 1, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QString billing = QStringLiteral(
        "Meta accepted the audio, but could not verify billing for this API key. Enable and verify billing for the Meta "
        "account or project that issued the key, then try again.");
    // Six turns: consecutive turns of one speaker merge, a turn without a speaker stands alone,
    // and an empty text is dropped, while the log still counts 6 turns.
    const QByteArray twoSpeakers =
        "{\"turns\":[{\"speaker\":\"A\",\"text\":\"Hi\"},{\"speaker\":\"A\",\"text\":\" there \"},{\"text\":\"(noise)\"},"
        "{\"speaker\":\"B\",\"text\":\"Yes\"},{\"speaker\":\"B\",\"text\":\"\"},{\"speaker\":\"A\",\"text\":\"Bye\"}]}";
    const struct {
        const char* name;
        ScriptedReply reply;
        bool diarize;
        bool success;
        QString outcome;
    } cases[] = {
        {"transcript member after an empty text", ScriptedReply::json(200, "{\"text\":\"\",\"transcript\":\" hi \"}"), false, true, "hi"},
        {"turns with diarization", ScriptedReply::json(200, twoSpeakers), true, true,
         "[A]: Hi there\n\n(noise)\n\n[B]: Yes\n\n[A]: Bye"},
        {"turns without diarization", ScriptedReply::json(200, twoSpeakers), false, true, "Hi there (noise) Yes Bye"},
        {"a bare JSON string", ScriptedReply::json(200, "\" plain words \""), false, true, "plain words"},
        {"empty text after silence", ScriptedReply::json(200, "{\"text\":\"\"}"), false, false,
         "Parsing error: Unable to extract transcript from Meta API response."},
        {"unknown JSON shape", ScriptedReply::json(200, "{\"result\":{\"words\":[\"a\"]}}"), false, false,
         "Parsing error: Unable to extract transcript from Meta API response."},
        {"turns that hold no text", ScriptedReply::json(200, "{\"turns\":[{\"text\":\" \"}]}"), true, false,
         "Parsing error: Unable to extract transcript from Meta API response."},
        {"plain text that is not JSON", ScriptedReply::text(200, "hello there"), false, false, "Parsing error: JSON parsing failed: "},
        {"200 without a body", ScriptedReply::json(200, ""), false, false, "No data received from Meta API."},
        {"402", ScriptedReply::json(402, "{}"), false, false, billing},
        {"billing code in a 400", ScriptedReply::json(400, "{\"error\":{\"code\":\"billing_not_configured\",\"message\":\"x\"}}"),
         false, false, billing},
        {"code and message", ScriptedReply::json(500, "{\"error\":{\"code\":\"E1\",\"message\":\" Bad \"}}"), false, false,
         "Meta API error (500): E1: Bad"},
        {"numeric code is left out", ScriptedReply::json(503, "{\"error\":{\"code\":7,\"message\":\"Busy\"}}"), false, false,
         "Meta API error (503): Busy"},
        {"error object without strings", ScriptedReply::json(500, "{\"error\":{}}"), false, false, "Meta API error (500): "},
        {"error body that is not JSON", ScriptedReply::text(500, "<html>"), false, false,
         "Meta API error (500): Meta returned an error response."},
        {"201 is an error", ScriptedReply::json(201, "{\"text\":\"created\"}"), false, false,
         "Meta API error (201): Meta returned an error response."},
        {"dropped connection", ScriptedReply::dropConnection(), false, false, "Network error: The network connection was lost."},
        {"no answer", ScriptedReply::neverAnswer(), false, false, "Network error: The request timed out."},
        {"200 whose compressed body breaks", ScriptedReply::gzippedJSONFailingItsCheck(200, "{\"text\":\"broken\"}"), false,
         false, "Network error: An unknown network error occurred."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capTimeoutFor({c.reply});
        server->enqueue(c.reply);
        const auto result = transcribe(recording, c.diarize);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->isSuccess(), c.success);
        const QString outcome = result->isSuccess() ? result->text() : result->error().errorDescription();
        // The JSON parser's own message follows this prefix, so only the prefix is compared.
        if (QString(c.name) == "plain text that is not JSON") EXPECT_TRUE(outcome.startsWith(c.outcome)) << outcome.toStdString();
        else EXPECT_EQ(outcome, c.outcome);
    }
    // For the 402, the status is logged but the body is not.
    EXPECT_TRUE(logContains(" MetaClient: API error 402. Provider response content was redacted."));
    EXPECT_TRUE(logContains(" MetaClient: Transcription successful (6 turns parsed, diarization=true)!"));
    EXPECT_TRUE(logContains(" MetaClient: Transcription successful (transcript field)!"));
    EXPECT_TRUE(logContains(" MetaClient: Transcription successful (raw text response)!"));
    EXPECT_TRUE(logContains(" MetaClient: Request error: The network connection was lost."));
    EXPECT_TRUE(leftoverConversions().isEmpty());
    // Transcripts and provider error messages must stay out of the log as well as the key.
    expectLogFreeOf({kKey, "Hi there", "plain words", "Bad", "Busy", "hello there"});
}

// Calls the static converter directly on four recordings. Each must yield a new 16 kHz mono 16-bit
// WAV, even one already in that form; then two failing inputs must never reach the server.
TEST_F(MetaClientTest, ConvertsAnyRecordingAndLeavesNoTemporaryFileBehind) {
    const struct {
        const char* name;
        QUrl recording;
        qint64 frames;
    } cases[] = {
        {"48 kHz mono", writeRecording("a.wav", 48000, 1, 3.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24), 48000},
        {"already 16 kHz mono 16-bit", writeRecording("b.wav", 16000, 1, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16), 16000},
        {"FLAC at 44.1 kHz stereo", writeRecording("c.flac", 44100, 2, 2.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16), 32000},
        {"no frames", writeRecording("d.wav", 16000, 1, 0.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is a variant; success holds the URL of a fresh file whose name starts with
        // the client's prefix.
        const MetaClient::Conversion conversion = MetaClient::convertToUploadWAV(c.recording);
        ASSERT_TRUE(std::holds_alternative<QUrl>(conversion));
        const QString path = std::get<QUrl>(conversion).toLocalFile();
        EXPECT_NE(path, c.recording.toLocalFile());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("murmelo-meta-"));
        const WavFacts facts = readWav(path);
        EXPECT_EQ(facts.sampleRate, 16000);
        EXPECT_EQ(facts.channels, 1);
        EXPECT_EQ(facts.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // Expected frames at 16 kHz: 3 s gives 48000, 1 s 16000, 2 s 32000 and 0 s 0.
        EXPECT_NEAR(double(facts.frames), double(c.frames), 100.0);
        QFile::remove(path);
    }
    // One preparation log line per conversion, four in all.
    EXPECT_EQ(logLines().filter("Prepared 16 kHz mono").size(), 4);

    // A file that is not audio: the audio layer's own error, wrapped once, and no request.
    const QUrl notAudio = writeBytes(QStringLiteral("notes.wav"), "These are not samples.");
    const auto failed = transcribe(notAudio);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->error().errorDescription().startsWith("Could not prepare audio for Meta: "));
    EXPECT_FALSE(failed->error().errorDescription().contains("Could not prepare audio for Meta: Could not"));
    const auto missing = transcribe(QUrl::fromLocalFile(folder() + "/missing.wav"));
    ASSERT_TRUE(missing);
    // A missing file fails at the conversion step, with kind audioConversionFailed and no request.
    EXPECT_EQ(missing->error().kind, MetaError::Kind::audioConversionFailed);
    EXPECT_EQ(server->requestCount(), 0);
    EXPECT_TRUE(leftoverConversions().isEmpty());
}

// A blank key fails with a message and no request, and cancel with nothing in flight logs nothing.
// Cancelling a request the server never answers logs in order and never calls back.
TEST_F(MetaClientTest, ABlankKeyFailsAtOnceAndACancelledRequestEndsSilently) {
    const QUrl recording = writeRecording(QStringLiteral("clip.wav"), 16000, 1, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto blank = transcribe(recording, false, {}, QStringLiteral("   "));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->error().errorDescription(), "Meta API Key is missing. Please configure it in Settings.");
    EXPECT_EQ(server->requestCount(), 0);

    client->cancel();
    EXPECT_TRUE(logLines().filter("Cancelling").isEmpty()) << "nothing in flight, nothing logged";

    // Set through the handler rather than the queue, so every request from here on hangs.
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::neverAnswer(); });
    Delivered<Result> delivered;
    client->transcribe(recording, kKey, false, {}, delivered.callback());
    // Cancelling only after the server has recorded the request makes sure a task is in flight.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    client->cancel();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logContains(" MetaClient: Task cancelled by user."); }));
    EXPECT_TRUE(settleNetworkThread());  // the handler that logged it has returned
    // A cancelled task delivers no result at all, neither error nor success.
    EXPECT_EQ(delivered.count(), 0);
    const QStringList lines = logLines();
    // The cancelling line must come before the cancelled line.
    EXPECT_LT(lines.indexOf(" MetaClient: Cancelling active network task..."), lines.indexOf(" MetaClient: Task cancelled by user."));
    EXPECT_TRUE(leftoverConversions().isEmpty());
}

// Pure helpers with no network. A code with an empty message gives the code alone, a flat error
// string or a top-level array gives nullopt, and turns merge by speaker, with labels only when
// diarizing.
TEST_F(MetaClientTest, ErrorMessagesAndTurnsFollowTheServiceShapes) {
    EXPECT_EQ(CloudTranscriptionReplies::metaErrorMessage("{\"error\":{\"code\":\"E1\",\"message\":\"\"}}"), QString("E1"));
    EXPECT_EQ(CloudTranscriptionReplies::metaErrorMessage("{\"error\":\"flat\"}"), std::nullopt);
    EXPECT_EQ(CloudTranscriptionReplies::metaErrorMessage("[]"), std::nullopt);
    const QJsonArray turns = QJsonDocument::fromJson(
        "[{\"speaker\":\"A\",\"text\":\"Hi\"},{\"speaker\":\"A\",\"text\":\"there\"},{\"speaker\":\"B\",\"text\":\"Yes\"}]").array();
    EXPECT_EQ(CloudTranscriptionReplies::metaJoinTurns(turns, true), "[A]: Hi there\n\n[B]: Yes");
    EXPECT_EQ(CloudTranscriptionReplies::metaJoinTurns(turns, false), "Hi there Yes");
}
}  // namespace
