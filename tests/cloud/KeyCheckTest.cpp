// The key checks of the three clients: one listing request each, true only for 200.
#include "CloudPeerTest.h"

#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/MetaClient.h"
#include "engines/cloud/OpenAIClient.h"

namespace {
// Adds nothing to CloudPeerTest; each test below runs as a subclass of it.
class KeyCheckTest : public CloudPeerTest {};

// Runs every provider against every scripted reply (3 × 7 = 21 checks). Each check must deliver a
// verdict after exactly one GET that carries the key in that provider's header.
TEST_F(KeyCheckTest, EachProviderAcceptsAKeyOnlyWhenItsModelListAnswers200) {
    GeminiClient gemini;
    OpenAIClient openAI;
    MetaClient meta;
    // The type-erased check lets one loop drive all three clients, and header with value is what
    // the recorded request must carry.
    const struct {
        const char* name;
        std::function<void(const QString&, std::function<void(bool)>)> check;
        QByteArray path;
        QByteArray header;
        QByteArray value;
    } providers[] = {
        {"Gemini", [&](const QString& key, auto done) { gemini.validateAPIKey(key, done); }, "/v1beta/models",
         "x-goog-api-key", "gm-key-1"},
        {"OpenAI", [&](const QString& key, auto done) { openAI.validateAPIKey(key, done); }, "/v1/models", "Authorization",
         "Bearer gm-key-1"},
        {"Meta", [&](const QString& key, auto done) { meta.validateAPIKey(key, done); }, "/v1/models", "Authorization",
         "Bearer gm-key-1"},
    };
    // Acceptance needs a 200 whose body decodes. The chunked gzip case has zero filler, so
    // "{\"data\":[" and "]}" inflate to {"data":[]}.
    const struct {
        ScriptedReply reply;
        bool accepted;
    } replies[] = {
        {ScriptedReply::json(200, "{\"data\":[]}"), true},  {ScriptedReply::json(401, "{}"), false},
        {ScriptedReply::json(500, "{}"), false},            {ScriptedReply::dropConnection(), false},
        {ScriptedReply::neverAnswer(), false},
        // A 200 whose body breaks (a compressed one failing its check) is no answer.
        {ScriptedReply::gzippedJSONFailingItsCheck(200, "{\"data\":[]}"), false},
        {ScriptedReply::gzippedJSON(200, "{\"data\":[", 0, "]}", ScriptedReply::Framing::chunked), true},
    };
    for (const auto& provider : providers) {
        for (const auto& r : replies) {
            SCOPED_TRACE(std::string(provider.name) + " answered " + std::to_string(r.reply.status));
            // Taken before the request, so the count assertion below measures only this check's
            // traffic and ignores earlier iterations.
            const int before = server->requestCount();
            capTimeoutFor({r.reply});
            server->enqueue(r.reply);
            Delivered<bool> delivered;
            // OpenAI and Meta send the key trimmed; Gemini sends it as given.
            provider.check(provider.header == "Authorization" ? QStringLiteral(" gm-key-1\n") : QStringLiteral("gm-key-1"),
                           delivered.callback());
            // Even the reply that never answers must end in a callback (false here), so the check
            // has to give up on its own.
            ASSERT_TRUE(delivered.wait());
            EXPECT_EQ(delivered.value(), r.accepted);
            // Exactly one request per check, so a client that retried a dropped or failed check
            // would fail here.
            ASSERT_EQ(server->requestCount() - before, 1);
            const RecordedRequest sent = server->requests().last();
            EXPECT_EQ(sent.method, "GET");
            EXPECT_EQ(sent.target, provider.path);
            // Header lookup ignores case, so only the value's exact bytes are compared, e.g.
            // "Bearer gm-key-1" with the padding and newline gone.
            EXPECT_EQ(sent.header(provider.header), provider.value);
        }
    }
    // Across all 21 checks the key must never reach the log.
    expectLogFreeOf({"gm-key-1"});
}

// A key that trims to nothing is refused synchronously: the callback has run once before
// validateAPIKey returns, and the server saw no request.
TEST_F(KeyCheckTest, MetaRefusesABlankKeyWithoutARequest) {
    MetaClient meta;
    Delivered<bool> delivered;
    meta.validateAPIKey(QStringLiteral("  \n"), delivered.callback());
    ASSERT_EQ(delivered.count(), 1);
    EXPECT_FALSE(delivered.value());
    EXPECT_EQ(server->requestCount(), 0);
}
}  // namespace
