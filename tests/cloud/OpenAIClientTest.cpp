// The OpenAI file client against the loopback peer: the multipart request as it arrives,
// every reply case, cancellation.
#include "CloudPeerTest.h"

#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/MultipartFormBody.h"
#include "engines/cloud/OpenAIClient.h"
#include "transcription/CleanupRules.h"

#include <QRegularExpression>

namespace {
// The first test sends this key with a trailing newline and expects the Authorization header to
// carry it without the newline.
const QString kKey = QStringLiteral("sk-test-abcdefghijklmnop");

class OpenAIClientTest : public CloudPeerTest {
protected:
    using Result = OpenAIClient::Result;

    // Runs one transcription with the flag set to true and expects exactly one delivery. If
    // nothing arrives, it returns a noData failure, so the caller's checks fail on the content
    // rather than on an empty Delivered.
    Result transcribe(const QUrl& audio, const QStringList& vocabulary = {}, const QString& key = kKey) {
        Delivered<Result> delivered;
        // The true flag selects cleanupInstruction(true) in the prompt, as the expected body in
        // the first test shows.
        client.transcribe(audio, key, true, vocabulary, delivered.callback());
        EXPECT_TRUE(delivered.wait());
        EXPECT_TRUE(delivered.settle());
        EXPECT_EQ(delivered.count(), 1);
        return delivered.count() ? delivered.value() : Result::failure(OpenAITranscriptionError::noData());
    }

    OpenAIClient client;
};

TEST_F(OpenAIClientTest, SendsTheMultipartFormTheServiceExpects) {
    // The audio ends in CRLF and a boundary-like dash run, so the file part must be copied byte
    // for byte, whatever it contains.
    const QByteArray audio = QByteArray("RIFF....WAVEfmt ") + QByteArray(3000, '\x01') + "\r\n--tricky";
    const QUrl file = writeBytes(QStringLiteral("Take 1.WAV"), audio);
    server->enqueue(ScriptedReply::json(200, "{\"text\":\"  Ship the roadmap.\\n\"}"));
    const Result result = transcribe(file, {"Kubernetes", "roadmap"}, kKey + "\n");
    ASSERT_TRUE(result.isSuccess()) << result.error().errorDescription().toStdString();
    // Leading spaces and the trailing newline of the reply text are trimmed.
    EXPECT_EQ(result.text(), "Ship the roadmap.");

    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest sent = server->requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/audio/transcriptions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey.toUtf8());
    // The boundary is a fixed prefix followed by an uppercase UUID-shaped hex string. It is
    // captured so that the expected body can be built from it.
    const QRegularExpressionMatch type = QRegularExpression(
        "^multipart/form-data; boundary=(MurmeloBoundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$")
                                             .match(QString::fromLatin1(sent.header("Content-Type")));
    ASSERT_TRUE(type.hasMatch()) << sent.header("Content-Type").toStdString();
    const QByteArray boundary = type.captured(1).toLatin1();
    // The prompt is the cleanup instruction followed by the vocabulary, joined with ", " and ended
    // with a period.
    const QByteArray prompt = (cleanupInstruction(true) + " Expected names and terms: Kubernetes, roadmap.").toUtf8();
    // Parts come in a fixed order: model, response_format, prompt, then the file. Each part opens
    // with "--boundary" and CRLF, then its headers, a blank line, the value and a CRLF; the body
    // closes with "--boundary--" and CRLF.
    const QByteArray expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-transcribe\r\n" +
                                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n" +
                                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n" + prompt + "\r\n" +
                                "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Take 1.WAV\"\r\n"
                                "Content-Type: audio/wav\r\n\r\n" +
                                audio + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(sent.body, expected);

    // Every request has a boundary of its own.
    server->enqueue(ScriptedReply::json(200, "{\"text\":\"again\"}"));
    // The second request sends no vocabulary, and its boundary must differ from the first one.
    transcribe(file);
    EXPECT_NE(server->requests().last().header("Content-Type"), sent.header("Content-Type"));
    EXPECT_TRUE(logLines().isEmpty()) << "the OpenAI client writes no log lines";
}

TEST_F(OpenAIClientTest, DeclaresTheTypeByExtensionAndEscapesTheFileName) {
    const struct {
        const char* name;
        const char* type;
    } files[] = {{"a.MP3", "audio/mpeg"}, {"a.m4a", "audio/mp4"}, {"a.mp4", "audio/mp4"}, {"a.flac", "audio/flac"},
                 {"a.ogg", "audio/ogg"},  {"a.webm", "audio/webm"}, {"a.aiff", "audio/wav"}, {"noextension", "audio/wav"}};
    // Extensions match regardless of case. AIFF and a name with no extension both fall back to
    // audio/wav.
    for (const auto& f : files)
        EXPECT_EQ(OpenAIClient::mimeType(QUrl::fromLocalFile(QStringLiteral("/tmp/") + f.name)), QByteArray(f.type)) << f.name;
    // With no vocabulary the prompt is only the cleanup instruction, with no "Expected names"
    // sentence.
    EXPECT_EQ(OpenAIClient::prompt(false, {}), cleanupInstruction(false));

    // A name with a quotation mark or a line break cannot end its header early or add one.
    const QUrl file = writeBytes(QStringLiteral("evil\".wav\r\nX-Injected: 1.wav"), "RIFF");
    server->enqueue(ScriptedReply::json(200, "{\"text\":\"ok\"}"));
    ASSERT_TRUE(transcribe(file).isSuccess());
    const QByteArray body = server->requests().last().body;
    // The quote becomes %22, CR becomes %0D and LF becomes %0A; the colon and space stay as they
    // are.
    EXPECT_TRUE(body.contains("filename=\"evil%22.wav%0D%0AX-Injected: 1.wav\"\r\n")) << body.toStdString();
    EXPECT_FALSE(body.contains("\r\nX-Injected"));
    EXPECT_EQ(MultipartFormBody::quotedParameter("a\"b\nc\rd"), "a%22b%0Ac%0Dd");
}

// An empty error body gives an empty message, while a non-UTF-8 body gives "Unknown error". A 200
// with no body gives the no-data message, while unparsable JSON gives the parse error.
TEST_F(OpenAIClientTest, TurnsEachReplyIntoATranscriptOrItsError) {
    const QUrl file = writeFile(QStringLiteral("clip.wav"), 2000);
    const struct {
        const char* name;
        ScriptedReply reply;
        bool success;
        const char* outcome;
    } cases[] = {
        {"blank text is an empty transcript", ScriptedReply::json(200, "{\"text\":\"   \"}"), true, ""},
        {"any 2xx counts", ScriptedReply::json(201, "{\"text\":\"created\"}"), true, "created"},
        {"error object", ScriptedReply::json(400, "{\"error\":{\"message\":\"Invalid file format.\",\"type\":\"x\"}}"), false,
         "OpenAI API error (400): Invalid file format."},
        {"plain-text error", ScriptedReply::text(500, "upstream exploded"), false, "OpenAI API error (500): upstream exploded"},
        {"empty error body", ScriptedReply::text(500, ""), false, "OpenAI API error (500): "},
        {"error body that is not UTF-8", ScriptedReply::text(502, "\xff\xfe\xfd"), false, "OpenAI API error (502): Unknown error"},
        {"200 that is not JSON", ScriptedReply::text(200, "Hello"), false, "The OpenAI transcription response could not be parsed."},
        {"200 without text", ScriptedReply::json(200, "{\"segments\":[]}"), false,
         "The OpenAI transcription response could not be parsed."},
        {"200 without a body", ScriptedReply::json(200, ""), false, "OpenAI returned no transcription data."},
        {"dropped connection", ScriptedReply::dropConnection(), false, "The network connection was lost."},
        {"no answer", ScriptedReply::neverAnswer(), false, "The request timed out."},
        {"compressed transcript", ScriptedReply::gzippedJSON(200, "{\"text\":\"packed\"}", 0, {}, ScriptedReply::Framing::chunked),
         true, "packed"},
        {"200 whose compressed body breaks", ScriptedReply::gzippedJSONFailingItsCheck(200, "{\"text\":\"broken\"}"), false,
         "An unknown network error occurred."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server->requestCount();
        capTimeoutFor({c.reply});
        server->enqueue(c.reply);
        const Result result = transcribe(file);
        EXPECT_EQ(result.isSuccess(), c.success);
        EXPECT_EQ(result.isSuccess() ? result.text() : result.error().errorDescription(), QString::fromUtf8(c.outcome));
        // Each case makes exactly one request, whether it succeeds or fails.
        EXPECT_EQ(server->requestCount() - before, 1) << "no retry, no fallback";
    }
}

// The impostor records no request, so the TLS failure comes before anything is sent.
TEST_F(OpenAIClientTest, AnUnverifiedPeerGetsNeitherTheKeyNorTheAudio) {
    LoopbackHttpsServer impostor(false);
    ASSERT_TRUE(impostor.listen());
    CloudServiceHosts::setTestBaseForTesting(impostor.authority());
    const Result result = transcribe(writeFile(QStringLiteral("clip.wav"), 2000));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error().errorDescription(),
              "An SSL error has occurred and a secure connection to the server cannot be made.");
    EXPECT_EQ(impostor.requestCount(), 0);
}

TEST_F(OpenAIClientTest, FailuresBeforeSendingAndCancellation) {
    // A missing file fails before any connection is made.
    const Result missing = transcribe(QUrl::fromLocalFile(folder() + "/nothing-here.wav"));
    EXPECT_EQ(missing.error().errorDescription(), "The recorded audio could not be read.");
    EXPECT_EQ(server->requestCount(), 0);

    // No reply ever comes, so both transcriptions stay in flight until they are cancelled.
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::neverAnswer(); });
    const QUrl file = writeFile(QStringLiteral("clip.wav"), 2000);
    Delivered<Result> first;
    Delivered<Result> second;
    client.transcribe(file, kKey, false, {}, first.callback());
    // Waiting until the first request has arrived means the second call cancels a request that is
    // already on the wire.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    // A new transcription cancels the first; the first one's late reply must not forget
    // the second, which stays cancellable.
    client.transcribe(file, kKey, false, {}, second.callback());
    ASSERT_TRUE(first.wait());
    EXPECT_TRUE(first.value().error().isCancellation());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 2; }));
    // Cancelling reaches the second transcription, reported with the text "cancelled".
    client.cancel();
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.value().error().isCancellation());
    EXPECT_EQ(second.value().error().errorDescription(), "cancelled");
}
}  // namespace
