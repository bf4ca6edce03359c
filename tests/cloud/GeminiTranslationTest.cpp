// Gemini translation against the loopback peer: the request, the second model after a
// pause, and every way of ending without a translation.
#include "CloudPeerTest.h"

#include "engines/cloud/GeminiClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Asserted as the x-goog-api-key header in the first test and searched for by expectLogFreeOf, so
// any log line that carries it fails the test.
const QString kKey = QStringLiteral("AIzaTranslateKey-987");

// Builds a compact reply body with one candidate whose content holds one {"text": part} object per
// string, in the given order; for {"A","B"} it yields
// {"candidates":[{"content":{"parts":[{"text":"A"},{"text":"B"}]}}]}, and an empty list gives an
// empty parts array.
QByteArray candidates(const QStringList& parts) {
    QJsonArray array;
    for (const QString& part : parts) array.append(QJsonObject{{"text", part}});
    return QJsonDocument(QJsonObject{{"candidates", QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", array}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// Each test enqueues scripted replies on the loopback server and then reads back what the client
// sent through server->requests().
class GeminiTranslationTest : public CloudPeerTest {
protected:
    using Translation = std::optional<QString>;

    // Sends a fixed German sentence for the given languages and blocks until the callback runs,
    // expecting wait and settle to succeed and exactly one delivery.
    Translation translate(const QStringList& languages, int attempt = 0) {
        Delivered<Translation> delivered;
        client.translate(QStringLiteral("Guten Morgen zusammen"), languages, kKey, attempt, delivered.callback());
        EXPECT_TRUE(delivered.wait());
        EXPECT_TRUE(delivered.settle());
        EXPECT_EQ(delivered.count(), 1);
        // With nothing delivered it returns a marker string rather than reading an empty
        // Delivered, so a comparison with either nullopt or a translation fails visibly.
        return delivered.count() ? delivered.value() : Translation(QStringLiteral("<none delivered>"));
    }
    // Follows contents[0].parts[0].text in the recorded body of request `index`; if that path is
    // missing, the Qt JSON lookups yield an undefined value and the result is empty.
    QByteArray promptOf(int index) const {
        return QJsonDocument::fromJson(server->requests()[index].body)["contents"][0]["parts"][0]["text"].toString().toUtf8();
    }

    // One client serves every case of a test, so the failing-cases loop runs its cases one after
    // another on the same instance.
    GeminiClient client;
};

// The two parts are joined with no separator and the trailing newline is trimmed:
// "**French:**\nBonjour" plus " à tous\n" becomes "**French:**\nBonjour à tous".
TEST_F(GeminiTranslationTest, SendsOnePromptWithTheLanguagesAndReturnsTheJoinedParts) {
    server->enqueue(ScriptedReply::json(200, candidates({"**French:**\nBonjour", " à tous\n"})));
    EXPECT_EQ(translate({"French", "German"}), QString("**French:**\nBonjour à tous"));
    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest sent = server->requests().first();
    EXPECT_EQ(sent.method, "POST");
    // A first attempt (attempt 0) goes to gemini-3.8-flash; the fallback model appears only in the
    // failing cases.
    EXPECT_EQ(sent.target, "/v1beta/models/gemini-3.8-flash:generateContent");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("x-goog-api-key"), kKey.toUtf8());
    // Languages are joined with ", " and the source text follows a blank line; the \\n in the
    // example label stays a literal backslash-n inside the prompt.
    EXPECT_EQ(promptOf(0),
              "Translate the following transcribed audio text into: French, German. Format the output clearly. If "
              "translating to multiple languages, label each language clearly (e.g. **Arabic:**\\n...\\n\\n**French:**\\n...). "
              "Do not add any introductory conversational text (like 'Here is the translation:'), just return the formatted "
              "translations. Text:\n\nGuten Morgen zusammen");
    // Neither the key, the source text nor the translation may appear in the log.
    expectLogFreeOf({kKey, "Guten", "Bonjour"});
}

// Requests pile up on the one server across cases, so each case counts and indexes them from
// `before`.
TEST_F(GeminiTranslationTest, EndsWithoutATranslationInEveryFailingCase) {
    const struct {
        const char* name;
        QList<ScriptedReply> replies;
        int attempt;
        QStringList models;
        QStringList logs;
    } cases[] = {
        {"503 from both models", {ScriptedReply::json(503, "{}"), ScriptedReply::json(503, "{}")}, 0,
         {"gemini-3.8-flash", "gemini-3.7-flash"},
         {" GeminiClient: Translation failed with gemini-3.8-flash (status 503). Retrying with gemini-3.7-flash after 1s delay...",
          " GeminiClient: All translation models failed (status 503). Completing without translation."}},
        {"transport errors on both models", {ScriptedReply::dropConnection(), ScriptedReply::dropConnection()}, 0,
         {"gemini-3.8-flash", "gemini-3.7-flash"},
         {" GeminiClient: Translation request error for gemini-3.8-flash: The network connection was lost.",
          " GeminiClient: Retrying translation with gemini-3.7-flash after 1s delay...",
          " GeminiClient: Translation request error for gemini-3.7-flash: The network connection was lost.",
          " GeminiClient: All translation models timed out or failed."}},
        {"200 without candidates", {ScriptedReply::json(200, "{\"promptFeedback\":{}}")}, 0, {"gemini-3.8-flash"}, {}},
        {"200 with blank parts", {ScriptedReply::json(200, candidates({" ", "\n"}))}, 0, {"gemini-3.8-flash"}, {}},
        {"200 that is not JSON", {ScriptedReply::text(200, "Bonjour")}, 0, {"gemini-3.8-flash"}, {}},
        {"attempt 1 passed in has no fallback", {ScriptedReply::json(500, "{}")}, 1, {"gemini-3.7-flash"},
         {" GeminiClient: All translation models failed (status 500). Completing without translation."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server->requestCount();
        for (const ScriptedReply& reply : c.replies) server->enqueue(reply);
        // Every case, whether it ends after a retry, on bad content or straight away, delivers
        // nullopt once.
        EXPECT_EQ(translate({"French"}, c.attempt), std::nullopt);
        // Attempt 0 with a 5xx or transport error tries two models; a 200 with no usable text is
        // not retried (one request); attempt 1 goes straight to the second model and stops there.
        ASSERT_EQ(server->requestCount() - before, c.models.size());
        for (int i = 0; i < c.models.size(); ++i) {
            EXPECT_EQ(server->requests()[before + i].target, "/v1beta/models/" + c.models[i].toUtf8() + ":generateContent");
            // Each model in a case is sent the same prompt as the case's first request.
            EXPECT_EQ(promptOf(before + i), promptOf(before));
        }
        // Log lines are checked only for presence; an empty list checks nothing about the log.
        for (const QString& line : c.logs) EXPECT_TRUE(logContains(line)) << line.toStdString();
    }
    expectLogFreeOf({kKey, "Guten", "Bonjour"});
}

TEST_F(GeminiTranslationTest, SecondModelAnswersAfterAFailureAndCancelLeavesTranslationsAlone) {
    // A 429 is the first model's failure here, and it leads to the fallback as a 5xx does.
    server->enqueue({ScriptedReply::Action::respond, 429, {}, "{}", 150});
    server->enqueue(ScriptedReply::json(200, candidates({"Bonjour"})));
    Delivered<std::optional<QString>> delivered;
    client.translate(QStringLiteral("Hallo"), {"French"}, kKey, 0, delivered.callback());
    // Waits only until the first request reaches the server, so the cancel comes while the first
    // model's reply is still outstanding.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    client.cancel();
    ASSERT_TRUE(delivered.wait());
    // The cancel stopped neither the fallback nor the delivery: the second model's answer still
    // arrives.
    EXPECT_EQ(delivered.value(), QString("Bonjour"));
    EXPECT_EQ(server->requestCount(), 2);
}

// An empty language list ends with nullopt before any request is made and without writing a log
// line.
TEST_F(GeminiTranslationTest, NoLanguagesMeansNoRequest) {
    EXPECT_EQ(translate({}), std::nullopt);
    EXPECT_EQ(server->requestCount(), 0);
    EXPECT_TRUE(logLines().isEmpty());
}
}  // namespace
