// The Gemini client against a loopback peer that speaks the generateContent, upload and
// file formats: request bytes, the model chain, every reply case, cancellation.
#include "CloudPeerTest.h"
#include "HookedTransport.h"

#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/GeminiRequests.h"
#include "platform/HttpTransport.h"
#include "transcription/CleanupRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Fake API key used for two checks: it must arrive in the x-goog-api-key header, and it must never
// appear in the log.
const QString kKey = QStringLiteral("AIzaTestKey-0123456789");

// Builds a generateContent-shaped reply with one candidate whose content parts each carry one of
// the given strings, in order. For {"Hello ", "world"} the client must join the parts as "Hello
// world", with no separator of its own.
QByteArray candidates(const QStringList& parts) {
    QJsonArray array;
    for (const QString& part : parts) array.append(QJsonObject{{"text", part}});
    return QJsonDocument(QJsonObject{{"candidates", QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", array}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// Returns an empty object when the body is not valid JSON or not an object, so callers can index
// into it without checking first.
QJsonObject bodyOf(const RecordedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// Reads the parts of the first contents entry; a missing key at any level yields an empty array
// rather than a failure.
QJsonArray partsOf(const RecordedRequest& request) {
    return bodyOf(request)["contents"].toArray()[0].toObject()["parts"].toArray();
}

// Target that the client must request for each model of the chain; tests compare it with
// RecordedRequest::target.
QByteArray modelPath(const QString& model) {
    return ("/v1beta/models/" + model + ":generateContent").toUtf8();
}

// Fixture that drives the client against the loopback peer and holds the reply builders the upload
// tests share.
class GeminiClientTest : public CloudPeerTest {
protected:
    using Result = GeminiClient::Result;

    // Runs one transcription to its end and fails the test unless the completion fires exactly
    // once. When nothing was delivered it returns a noData failure, so callers still get a Result
    // they can read.
    Result transcribe(const QUrl& audio, bool isSmart = true) {
        Delivered<Result> delivered;
        client.transcribe(audio, kKey, isSmart, delivered.callback());
        EXPECT_TRUE(delivered.wait());
        EXPECT_TRUE(delivered.settle());
        EXPECT_EQ(delivered.count(), 1) << "the completion runs exactly once";
        return delivered.count() ? delivered.value() : Result::failure(GeminiError::noData());
    }
    // Upload address that uploadStarted hands back: https on the peer's own authority. The
    // upload-failure rows show that the client rejects a plain-http or unparsable address.
    QByteArray uploadURL() const { return "https://" + server->authority().toUtf8() + "/upload/v1beta/files?upload_id=u1"; }
    // Address of the uploaded file. This https address on the peer is the only kind for which the
    // tests expect a DELETE; other hosts, ports or plain http get none.
    QString fileURI() const { return QStringLiteral("https://") + server->authority() + QStringLiteral("/v1beta/files/f1"); }
    // Answer to the upload's start request: status 200, the upload address in a header, and an
    // empty body.
    ScriptedReply uploadStarted() const { return {ScriptedReply::Action::respond, 200, {{"x-goog-upload-url", uploadURL()}}, {}, 0}; }
    // Answer to the finalize step, with the file's address and an ACTIVE state; the status can be
    // 200 or 201, and the tests accept both.
    ScriptedReply uploadFinished(int status = 200) const {
        return ScriptedReply::json(status, "{\"file\":{\"uri\":\"" + fileURI().toUtf8() + "\",\"state\":\"ACTIVE\"}}");
    }
    // A bool converts to 0 or 1, so the sum counts the requests whose method matches.
    int requestsWithMethod(const QByteArray& method) const {
        int count = 0;
        for (const RecordedRequest& request : server->requests()) count += request.method == method;
        return count;
    }

    // Declared before client, so the transport is built first and destroyed last; the client keeps
    // a pointer to it.
    HookedTransport transport{HttpTransport::shared()};
    GeminiClient client{&transport};
};

// The suite value 0 defers to the standard value here, so the effective phonetic mode is 2. That
// is the mode the prompt suffix and the log line below expect.
TEST_F(GeminiClientTest, InlineRequestCarriesTheAudioThePromptAndTheKey) {
    standard.set("CustomVocabulary", QStringList{"Kubernetes", "roadmap"});
    standard.set("PhoneticTranscriptionMode", 2);
    suite.set("PhoneticTranscriptionMode", 0);
    // 2047 bytes is one byte short of 2 KB; the log check below pins that the client reports it as
    // 1 KB, rounding down.
    const QUrl audio = writeFile(QStringLiteral("short.wav"), 2047);
    server->enqueue(ScriptedReply::json(200, candidates({"Hello ", "world"})));

    const Result result = transcribe(audio);
    ASSERT_TRUE(result.isSuccess()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result.text(), "Hello world");

    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest sent = server->requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, modelPath("gemini-3.5-transcribe"));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("x-goog-api-key"), kKey.toUtf8());
    QFile file(audio.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray parts = partsOf(sent);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0]["inlineData"]["mimeType"].toString(), "audio/wav");
    // The inline part must hold the whole file, base64-encoded, with nothing trimmed or chunked.
    EXPECT_EQ(parts[0]["inlineData"]["data"].toString().toLatin1(), file.readAll().toBase64());
    // Expected prompt for isSmart true and mode 2: fixed lead, the smart cleanup text, the
    // vocabulary joined with ", ", then the narrow phonetic section after a blank line.
    EXPECT_EQ(parts[1]["text"].toString(),
              "Listen carefully to the attached recording. Respond only with its plain transcription. Do not add an "
              "introduction, greeting, or explanation. Never invent or substitute words when audio is faint. " +
                  cleanupInstruction(true) +
                  " Possible spoken names and terms (use only when actually heard): Kubernetes, roadmap.\n\nUnderneath the "
                  "transcription of what was spoken, add a section labeled 'Phonetic Transcription:' followed by the narrow "
                  "phonetic transcription of those exact spoken words using the International Phonetic Alphabet (IPA) in "
                  "square brackets `[...]`.");

    // No earlier request was running, so starting this transcription must not log a cancellation.
    EXPECT_FALSE(logContains(" GeminiClient: Cancelling active network task...")) << "nothing was in flight";
    EXPECT_TRUE(logContains(" GeminiClient: Transcribing audio directly via inlineData (1 KB)..."));
    EXPECT_TRUE(logContains(" GeminiClient: Sending inline generateContent request to gemini-3.5-transcribe (phoneticMode: 2)"));
    EXPECT_TRUE(logContains(" GeminiClient: Transcription successful with gemini-3.5-transcribe!"));
    // The log may name sizes and models but never the key or any word of the transcript.
    expectLogFreeOf({kKey, "Hello", "world"});
}

// Pins how the suite and standard settings combine into a phonetic mode, and which mode adds which
// suffix to the file prompt.
TEST_F(GeminiClientTest, PromptsFollowThePhoneticModeAndTheVocabulary) {
    // Start of every file prompt with isSmart false; the cleanup text and any suffix follow it.
    const QString lead = QStringLiteral("Transcribe the speech in this recording. Respond only with the plain transcription; "
                                        "do not add an introduction, greeting, or explanation. ");
    const struct {
        qint64 suiteMode;
        qint64 standardMode;
        qint64 expectedMode;
        const char* fileSuffix;
    } cases[] = {
        {0, 0, 0, ""},
        {0, 1, 1, " Underneath the standard transcription, add a section labeled 'Phonemic Transcription:' followed by the "
                  "phonemic transcription of the words using the International Phonetic Alphabet (IPA) in slashes `/.../`."},
        {3, 1, 3, " Underneath the standard transcription, add two separate sections labeled 'Phonemic Transcription:' "
                  "(IPA in slashes `/.../`) and 'Phonetic Transcription:' (IPA in square brackets `[...]`)."},
        {-1, 2, -1, ""},
        {4, 0, 4, ""},
    };
    // From the rows: a nonzero suite value wins (3 over 1, -1 over 2, 4 over 0) and 0 falls back
    // to the standard value. Only modes 1 and 3 add text; -1 and 4 add nothing, just like 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedMode);
        suite.set("PhoneticTranscriptionMode", c.suiteMode);
        standard.set("PhoneticTranscriptionMode", c.standardMode);
        const GeminiRequests::PromptSettings settings = GeminiRequests::readPromptSettings();
        EXPECT_EQ(settings.phoneticMode, c.expectedMode);
        // The vocabulary is never set in this test, so the prompts carry no list of names.
        EXPECT_TRUE(settings.vocabulary.isEmpty());
        EXPECT_EQ(GeminiRequests::filePrompt(false, settings), lead + cleanupInstruction(false) + c.fileSuffix);
    }
    // {1, {}} is mode 1 with an empty vocabulary; the inline prompt words its suffix differently
    // from the file prompt.
    const QString inlineMode1 = GeminiRequests::inlinePrompt(true, {1, {}});
    EXPECT_TRUE(inlineMode1.endsWith("\n\nUnderneath the transcription of what was spoken, add a section labeled 'Phonemic "
                                     "Transcription:' followed by the phonemic transcription of those exact spoken words "
                                     "using the International Phonetic Alphabet (IPA) in slashes `/.../`."));
    // In mode 3 the inline prompt ends on a different sentence than the file prompt does.
    EXPECT_TRUE(GeminiRequests::inlinePrompt(true, {3, {}}).endsWith("for those exact spoken words."));
}

// One row per reply sequence: the replies of the three models in turn and what the
// caller ends up with.
TEST_F(GeminiClientTest, InlineRepliesWalkTheModelChainOrEndTheTranscription) {
    // Replies shared by the rows: a 429 carrying a message, parts that are all whitespace, a good
    // transcript, and error objects sent with status 200.
    const ScriptedReply rateLimited = ScriptedReply::json(429, "{\"error\":{\"message\":\"Quota exhausted\"}}");
    const ScriptedReply blank = ScriptedReply::json(200, candidates({"  ", "\n"}));
    const ScriptedReply good = ScriptedReply::json(200, candidates({"Fine."}));
    const ScriptedReply reported = ScriptedReply::json(200, "{\"error\":{\"message\":\"Model overloaded\"}}");
    const ScriptedReply reportedWithCode = ScriptedReply::json(200, "{\"error\":{\"message\":\"Denied\",\"code\":403}}");
    // Rows that list more replies than requests are not allowed: with three models the chain stops
    // at three requests.
    const struct {
        const char* name;
        QList<ScriptedReply> replies;
        int requests;
        const char* outcome;  // the transcript, or the error's description
        bool success;
    } cases[] = {
        {"429 from every model", {rateLimited, rateLimited, rateLimited}, 3,
         "API Error (Status 429): Transcription failed: Quota exhausted", false},
        {"plain-text 500 from every model", {ScriptedReply::text(500, "<html>oops</html>"), ScriptedReply::text(500, ""),
                                             ScriptedReply::text(503, "busy")}, 3,
         "API Error (Status 503): Transcription failed: Gemini returned an error response.", false},
        {"blank parts, then a transcript", {blank, good}, 2, "Fine.", true},
        {"no candidates on every model", {ScriptedReply::json(200, "{\"candidates\":[]}"), ScriptedReply::json(200, "[1]"),
                                          ScriptedReply::json(200, "{}")}, 3, "Failed to parse API response JSON.", false},
        {"error object without a code", {reported, reported, reported}, 3, "API Error (Status 500): Model overloaded", false},
        {"error object with a code", {reported, reported, reportedWithCode}, 3, "API Error (Status 403): Denied", false},
        {"dropped connections, then a transcript", {ScriptedReply::dropConnection(), ScriptedReply::dropConnection(), good}, 3,
         "Fine.", true},
        {"no answer from any model", {ScriptedReply::neverAnswer(), ScriptedReply::neverAnswer(), ScriptedReply::neverAnswer()},
         3, "The request timed out.", false},
        {"a 200 whose compressed body breaks, from every model",
         {ScriptedReply::gzippedJSONFailingItsCheck(200, candidates({"Broken."})),
          ScriptedReply::gzippedJSONFailingItsCheck(200, candidates({"Broken."})),
          ScriptedReply::gzippedJSONFailingItsCheck(200, candidates({"Broken."}))},
         3, "An unknown network error occurred.", false},
        {"empty body", {ScriptedReply::json(200, "")}, 1, "No data returned from API.", false},
    };
    // 5000 bytes keeps every row on the inline path.
    const QUrl audio = writeFile(QStringLiteral("clip.wav"), 5000);
    for (const auto& c : cases) {
        // Reading the rows: after a 429 or a 5xx, each model is tried and the last model's status
        // and message win (503 in the plain-text row). Blank parts, dropped connections and
        // timeouts also move on to the next model. An error object with status 200 counts as 500
        // unless it carries a code, as 403 does. An empty body ends the chain after a single
        // request.
        SCOPED_TRACE(c.name);
        const int before = server->requestCount();
        // Called before the replies are queued, with the row's replies, so that the rows of
        // unanswered requests are bounded.
        capTimeoutFor(c.replies);
        for (const ScriptedReply& reply : c.replies) server->enqueue(reply);
        const Result result = transcribe(audio);
        EXPECT_EQ(result.isSuccess(), c.success);
        // Compares the transcript on success and the error description on failure, against the
        // row's single expected string.
        EXPECT_EQ(result.isSuccess() ? result.text() : result.error().errorDescription(), QString::fromUtf8(c.outcome));
        ASSERT_EQ(server->requestCount() - before, c.requests);
        const char* models[] = {"gemini-3.5-transcribe", "gemini-3.8-flash", "gemini-3.7-flash"};
        // The requests must name the models in chain order, one request per model, starting with
        // the transcription model.
        for (int i = 0; i < c.requests; ++i) EXPECT_EQ(server->requests()[before + i].target, modelPath(models[i]));
    }
    // A body that is not JSON ends at once with the parser's error.
    server->enqueue(ScriptedReply::text(200, "Hello there"));
    const Result notJSON = transcribe(audio);
    ASSERT_FALSE(notJSON.isSuccess());
    EXPECT_EQ(notJSON.error().kind, GeminiError::Kind::system);
    EXPECT_TRUE(notJSON.error().errorDescription().startsWith("The data couldn't be read"));

    EXPECT_TRUE(logContains(" GeminiClient: API error status 429 for gemini-3.5-transcribe. Provider response content was redacted."));
    EXPECT_TRUE(logContains(" GeminiClient: Retrying automatically with fallback model gemini-3.8-flash..."));
    EXPECT_TRUE(logContains(" GeminiClient: Retrying automatically with fallback model gemini-3.7-flash..."));
    EXPECT_TRUE(logContains(" GeminiClient: API reported an error for gemini-3.5-transcribe. Retrying with gemini-3.8-flash; "
                            "response content was redacted."));
    // 17 is the length of {"candidates":[]}, the first reply of the row with no candidates: the
    // log gives the size of the reply, not its content.
    EXPECT_TRUE(logContains(" GeminiClient: Parsing failure for gemini-3.5-transcribe (17 response bytes; content redacted)."));
    EXPECT_TRUE(logContains(" GeminiClient: Request error (The request timed out.) for gemini-3.5-transcribe. Retrying with "
                            "gemini-3.8-flash..."));
    // None of the reply messages or transcripts may leak into the log, only statuses and sizes.
    expectLogFreeOf({kKey, "Quota", "oops", "Fine", "overloaded", "Hello there"});
}

// 14'680'064 is 14 × 1024 × 1024. One byte less still goes inline, so the upload path starts at
// exactly this size.
TEST_F(GeminiClientTest, LargeRecordingsAreUploadedTranscribedByAddressAndDeleted) {
    const QUrl below = writeFile(QStringLiteral("below.wav"), 14'680'063);
    // The 14 MB inline body need not be stored; bodies are kept again for the upload below, whose
    // bytes are compared.
    server->setKeepsBodies(false);
    server->enqueue(ScriptedReply::json(200, candidates({"inline"})));
    EXPECT_EQ(transcribe(below).text(), "inline");
    EXPECT_EQ(server->requests().last().target, modelPath("gemini-3.5-transcribe"));

    server->setKeepsBodies(true);
    standard.set("PhoneticTranscriptionMode", 1);
    const QUrl audio = writeFile(QStringLiteral("long recording.wav"), 14'680'064);
    const int before = server->requestCount();
    // Five replies in order: upload start, finalize (201), a 500 from the first model, a
    // transcript from the fallback model, then the answer to the DELETE.
    server->enqueue(uploadStarted());
    server->enqueue(uploadFinished(201));
    server->enqueue(ScriptedReply::json(500, "{}"));
    server->enqueue(ScriptedReply::json(200, candidates({" Uploaded words "})));
    server->enqueue(ScriptedReply::json(200, "{}"));
    // isSmart false; the returned text must have its surrounding spaces trimmed.
    const Result result = transcribe(audio, false);
    ASSERT_TRUE(result.isSuccess()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result.text(), "Uploaded words");
    // The DELETE is sent after the result is delivered, so the test waits for the fifth request
    // instead of counting right away.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() - before == 5; }));

    const RecordedRequest start = server->requests()[before];
    EXPECT_EQ(start.target, "/upload/v1beta/files");
    EXPECT_EQ(start.header("X-Goog-Upload-Protocol"), "resumable");
    EXPECT_EQ(start.header("X-Goog-Upload-Command"), "start");
    // The start request announces the file's full size and MIME type, but the bytes go only in the
    // finalize step.
    EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Length"), "14680064");
    EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Type"), "audio/wav");
    EXPECT_EQ(start.header("Content-Type"), "application/json");
    EXPECT_EQ(start.header("x-goog-api-key"), kKey.toUtf8());
    // The display name sent is "recording" for the file "long recording.wav".
    EXPECT_EQ(bodyOf(start), QJsonObject({{"file", QJsonObject{{"displayName", "recording"}}}}));

    const RecordedRequest finalize = server->requests()[before + 1];
    EXPECT_EQ(finalize.target, "/upload/v1beta/files?upload_id=u1");
    EXPECT_EQ(finalize.header("X-Goog-Upload-Offset"), "0");
    EXPECT_EQ(finalize.header("X-Goog-Upload-Command"), "upload, finalize");
    EXPECT_EQ(finalize.header("Content-Length"), "14680064");
    // Finalize goes to the upload address the start reply returned; it carries neither the key nor
    // a Content-Type, and the whole file goes in one body at offset 0.
    EXPECT_FALSE(finalize.hasHeader("x-goog-api-key"));
    EXPECT_FALSE(finalize.hasHeader("Content-Type"));
    QFile file(audio.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(finalize.body == file.readAll());

    // Both model requests, the failed one and the fallback, refer to the uploaded file by address
    // and carry the mode-1 phonemic suffix.
    for (int i = 2; i <= 3; ++i) {
        const QJsonArray parts = partsOf(server->requests()[before + i]);
        EXPECT_EQ(parts[0]["fileData"]["mimeType"].toString(), "audio/wav");
        EXPECT_EQ(parts[0]["fileData"]["fileUri"].toString(), fileURI());
        EXPECT_TRUE(parts[1]["text"].toString().endsWith("in slashes `/.../`."));
    }
    EXPECT_EQ(server->requests()[before + 3].target, modelPath("gemini-3.8-flash"));
    // The uploaded file is deleted after the successful transcription; the target is the path of
    // the file address, and the key is sent again.
    const RecordedRequest deletion = server->requests()[before + 4];
    EXPECT_EQ(deletion.method, "DELETE");
    EXPECT_EQ(deletion.target, "/v1beta/files/f1");
    EXPECT_EQ(deletion.header("x-goog-api-key"), kKey.toUtf8());

    EXPECT_TRUE(logContains(" GeminiClient: Starting upload of audio file via File API: long recording.wav"));
    EXPECT_TRUE(logContains(" GeminiClient: Upload succeeded. URI: " + fileURI()));
    EXPECT_TRUE(logContains(" GeminiClient: Sending generateContent request to gemini-3.8-flash (isSmart: false, phoneticMode: 1)"));
    expectLogFreeOf({kKey, "Uploaded words"});
}

// Ten bytes over the limit forces the upload path; no row gets far enough to have a file, so there
// must be no DELETE.
TEST_F(GeminiClientTest, UploadFailuresEndTheTranscriptionWithoutADeletion) {
    const QUrl audio = writeFile(QStringLiteral("big.wav"), GeminiClient::kInlineLimitBytes + 10);
    server->setKeepsBodies(false);
    const QByteArray plainUpload = "http://" + server->authority().toUtf8() + "/upload";
    const struct {
        const char* name;
        QList<ScriptedReply> replies;
        int requests;
        const char* description;
    } cases[] = {
        {"start refused", {ScriptedReply::text(400, "Bad upload request {x}")}, 1,
         "API Error (Status 400): Init failed: Bad upload request {x}"},
        {"start without an upload address", {ScriptedReply::json(200, "{}")}, 1, "Required header missing: X-Goog-Upload-URL"},
        {"upload address that is no address", {{ScriptedReply::Action::respond, 200, {{"X-Goog-Upload-URL", "::not a url"}}, {}, 0}},
         1, "Required header missing: X-Goog-Upload-URL"},
        {"upload address without https", {{ScriptedReply::Action::respond, 200, {{"X-Goog-Upload-URL", plainUpload}}, {}, 0}}, 1,
         "Required header missing: X-Goog-Upload-URL"},
        {"finalize refused", {uploadStarted(), ScriptedReply::text(500, "disk full")}, 2, "API Error (Status 500): Upload failed: disk full"},
        {"finalize without a body", {uploadStarted(), ScriptedReply::json(200, "")}, 2, "No data returned from API."},
        {"finalize without a file address", {uploadStarted(), ScriptedReply::json(201, "{\"file\":{\"name\":\"files/x\"}}")}, 2,
         "Failed to parse API response JSON."},
        {"finalize connection dropped", {uploadStarted(), ScriptedReply::dropConnection()}, 2, "The network connection was lost."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server->requestCount();
        for (const ScriptedReply& reply : c.replies) server->enqueue(reply);
        const Result result = transcribe(audio);
        ASSERT_FALSE(result.isSuccess());
        EXPECT_EQ(result.error().errorDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(server->requestCount() - before, c.requests);
    }
    // Counted over every row at once: none produced an uploaded file, so no row may send a DELETE.
    EXPECT_EQ(requestsWithMethod("DELETE"), 0);
    expectLogFreeOf({kKey, "Bad upload", "disk full"});
}

// A file of exactly kInlineLimitBytes is uploaded. Whatever goes wrong after the upload, its file
// must be deleted exactly once.
TEST_F(GeminiClientTest, FileRequestFailuresStillDeleteTheUploadOnce) {
    const QUrl audio = writeFile(QStringLiteral("big.wav"), GeminiClient::kInlineLimitBytes);
    server->setKeepsBodies(false);
    const struct {
        const char* name;
        QList<ScriptedReply> replies;
        const char* description;
    } cases[] = {
        {"every model fails", {ScriptedReply::json(503, "{\"error\":{\"message\":\"busy\"}}"), ScriptedReply::json(503, "{}"),
                               ScriptedReply::json(503, "{\"error\":{\"message\":\"still busy\"}}")},
         "API Error (Status 503): Transcription failed: still busy"},
        {"blank transcript, no further model", {ScriptedReply::json(200, candidates({" "}))}, "Failed to parse API response JSON."},
        {"error object is a parsing failure", {ScriptedReply::json(200, "{\"error\":{\"message\":\"m\"}}")},
         "Failed to parse API response JSON."},
        {"transport error, no further model", {ScriptedReply::dropConnection()}, "The network connection was lost."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int deletionsBefore = requestsWithMethod("DELETE");
        server->enqueue(uploadStarted());
        server->enqueue(uploadFinished());
        for (const ScriptedReply& reply : c.replies) server->enqueue(reply);
        // Answer for the DELETE that follows each row's failure.
        server->enqueue(ScriptedReply::json(200, "{}"));
        const Result result = transcribe(audio);
        ASSERT_FALSE(result.isSuccess());
        EXPECT_EQ(result.error().errorDescription(), QString::fromUtf8(c.description));
        // Waits for exactly one new DELETE, so that a second deletion shows up in the check after
        // the pause.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requestsWithMethod("DELETE") == deletionsBefore + 1; }));
        // Nothing marks that no further request is on its way to the peer: the pause gives
        // one the time to arrive.
        TestEnvironment::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(requestsWithMethod("DELETE"), deletionsBefore + 1);
    }
}

TEST_F(GeminiClientTest, TheKeyIsSentToDeleteAFileOnlyOnTheGeminiHostOverHttps) {
    const QUrl audio = writeFile(QStringLiteral("big.wav"), GeminiClient::kInlineLimitBytes);
    // Three file addresses that must not receive the key: another host, the peer over plain http,
    // and https on the loopback at another port.
    const QByteArray elsewhere[] = {"https://files.example.invalid/v1beta/files/f1",
                                    "http://" + server->authority().toUtf8() + "/v1beta/files/f1",
                                    "https://127.0.0.1:1/v1beta/files/f1"};
    for (const QByteArray& uri : elsewhere) {
        SCOPED_TRACE(uri.toStdString());
        server->enqueue(uploadStarted());
        // A finalize reply with just a uri and no state still counts as a finished upload.
        server->enqueue(ScriptedReply::json(200, "{\"file\":{\"uri\":\"" + uri + "\"}}"));
        server->enqueue(ScriptedReply::json(200, candidates({"words"})));
        EXPECT_EQ(transcribe(audio).text(), "words");
        const QJsonArray parts = partsOf(server->requests().last());
        ASSERT_EQ(parts.size(), 2);
        // The file is still transcribed by the address as given; only its deletion is withheld.
        EXPECT_EQ(parts[0]["fileData"]["fileUri"].toString().toUtf8(), uri);
    }
    TestEnvironment::spin(std::chrono::milliseconds(100));  // as above: time for a request to arrive
    EXPECT_EQ(requestsWithMethod("DELETE"), 0);
    EXPECT_TRUE(logContains(" GeminiClient: Not deleting the uploaded file: its address is not on the Gemini service."));
}

// Cancelling at any stage must deliver one cancellation, and must stop the next request the client
// has already decided on. An upload that already finished must still be deleted.
TEST_F(GeminiClientTest, CancelStopsTheRequestInFlightAndAnyDecidedFollowUp) {
    const QUrl small = writeFile(QStringLiteral("small.wav"), 1000);
    const QUrl large = writeFile(QStringLiteral("large.wav"), GeminiClient::kInlineLimitBytes);
    server->setKeepsBodies(false);
    // Each row names the request at which the user cancels: the client has just decided to
    // send it (a fallback model, the file request after the upload). Without one, the user
    // cancels once the server holds the request.
    const struct {
        const char* name;
        QUrl audio;
        QList<ScriptedReply> replies;
        int cancelAtRequest;
        int requests;
        int deletions;
    } cases[] = {
        {"inline request in flight", small, {ScriptedReply::neverAnswer()}, -1, 1, 0},
        {"fallback decided", small, {ScriptedReply::json(500, "{}")}, 1, 1, 0},
        {"transport fallback decided", small, {ScriptedReply::dropConnection()}, 1, 1, 0},
        {"upload finalize in flight", large, {uploadStarted(), ScriptedReply::neverAnswer()}, -1, 2, 0},
        {"file request decided", large, {uploadStarted(), uploadFinished()}, 2, 2, 1},
        {"file request in flight", large, {uploadStarted(), uploadFinished(), ScriptedReply::neverAnswer()}, -1, 3, 1},
    };
    // The handler answers DELETE with 200 and leaves any other request unanswered, so only a
    // cancellation can end a request that nothing else answers.
    server->setHandler([](const RecordedRequest& request) {
        return request.method == "DELETE" ? ScriptedReply::json(200, "{}") : ScriptedReply::neverAnswer();
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server->requestCount();
        const int deletionsBefore = requestsWithMethod("DELETE");
        for (const ScriptedReply& reply : c.replies) server->enqueue(reply);
        // The hook calls cancel when the request index matches the row's value, just before that
        // request is sent.
        transport.setHook([this, at = c.cancelAtRequest](const HttpRequest&, int index) {
            if (index == at) client.cancel();
        });
        Delivered<Result> delivered;
        client.transcribe(c.audio, kKey, true, delivered.callback());
        // Rows with no hook index cancel from the test once the peer holds the expected number of
        // requests.
        if (c.cancelAtRequest < 0) {
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() - before == c.requests; }));
            client.cancel();
        }
        ASSERT_TRUE(delivered.wait());
        EXPECT_TRUE(delivered.value().error().isCancellation()) << delivered.value().error().errorDescription().toStdString();
        // The deletion of an upload goes out after the cancellation: wait for it on a busy
        // machine, then a little longer, as nothing marks that no other request is on its
        // way, so that a request that should not come would show.
        TestEnvironment::waitUntil([&] { return requestsWithMethod("DELETE") - deletionsBefore >= c.deletions; });
        // Removing the hook only after the pause keeps a request that arrives late under the same
        // row's hook.
        TestEnvironment::spin(std::chrono::milliseconds(150));
        transport.setHook(nullptr);
        EXPECT_EQ(delivered.count(), 1);
        const int deletions = requestsWithMethod("DELETE") - deletionsBefore;
        // Deletions are subtracted so that requests counts only the transcription's own requests,
        // not the cleanup.
        EXPECT_EQ(server->requestCount() - before - deletions, c.requests);
        EXPECT_EQ(deletions, c.deletions);
    }
}

// Starting a second transcription cancels the first. The first's late completion must not clear
// the second's state, so cancel still ends the second.
TEST_F(GeminiClientTest, ALateReplyOfASupersededTranscriptionLeavesTheNewOneCancellable) {
    const QUrl audio = writeFile(QStringLiteral("clip.wav"), 1000);
    // No request is ever answered, so each transcription ends only through a cancellation.
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::neverAnswer(); });
    Delivered<Result> first;
    Delivered<Result> second;
    client.transcribe(audio, kKey, true, first.callback());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    client.transcribe(audio, kKey, true, second.callback());
    ASSERT_TRUE(first.wait());
    EXPECT_TRUE(first.value().error().isCancellation());
    // The second request must reach the peer before the cancel; otherwise the test would not show
    // that a request in flight is cancelled.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 2; }));
    client.cancel();
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.value().error().isCancellation());
}

// Cancel with nothing running must write nothing and send nothing; with one request pending it
// logs exactly one line.
TEST_F(GeminiClientTest, CancelLogsOnlyWhenARequestIsInFlight) {
    client.cancel();
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(server->requestCount(), 0);

    server->setHandler([](const RecordedRequest&) { return ScriptedReply::neverAnswer(); });
    const QUrl audio = writeFile(QStringLiteral("pending.wav"), 2047);
    Delivered<Result> pending;
    client.transcribe(audio, kKey, true, pending.callback());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    client.cancel();
    ASSERT_TRUE(pending.wait());
    // Counts the lines that contain the phrase, so a second cancellation log line fails the test.
    EXPECT_EQ(logLines().filter(QStringLiteral("Cancelling active network task")).size(), 1);
}
}  // namespace
