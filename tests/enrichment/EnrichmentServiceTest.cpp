// The enrichment service against a loopback HTTPS peer that speaks both providers'
// formats: who is asked in which order, what is sent, how replies become results or
// errors, and how the outcome reaches the history.
#include "EnrichmentPeer.h"

#include "history/UsageTracker.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/linux/QtHttpTransport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Most tests request a summary only, because the requested sections do not matter to them.
const QList<EnrichmentType> kSummary{EnrichmentType::summary};
// Expected when a non-2xx reply gives no usable error message, and after a round in which every
// candidate failed that way.
const QString kGenericFailure = QStringLiteral("The enrichment API request failed.");
// Expected when a 2xx reply does not yield any non-blank text.
const QString kUnreadable = QStringLiteral("The enrichment provider returned an unreadable response.");
// Expected without any request being made, when no candidate has a usable key.
const QString kNoProvider = QStringLiteral("Add a Gemini or OpenAI API key to generate enrichment.");

class EnrichmentServiceTest : public EnrichmentPeerTest {};

// The peer answers every request with a 500, so each candidate is tried exactly once and the
// recorded order is the candidate list. Choice 0 asks Gemini then OpenAI, except for engines 3 and
// 5, which put OpenAI first. Choices 1 and 2 ask only that provider. Unknown choices such as 7 and
// -2 act like 0. A chosen provider without its key means nobody is asked.
TEST_F(EnrichmentServiceTest, AsksTheCandidatesInOrderOfChoiceKeysAndEngine) {
    const struct {
        qint64 choice;
        bool gemini, openAI;
        qint64 engine;
        QStringList expected;  // every provider fails, so each candidate is asked once
    } cases[] = {
        {0, true, true, 0, {"gemini", "openai"}},  {0, true, true, 1, {"gemini", "openai"}},
        {0, true, true, 2, {"gemini", "openai"}},  {0, true, true, 4, {"gemini", "openai"}},
        {0, true, true, 9, {"gemini", "openai"}},  {0, true, true, -1, {"gemini", "openai"}},
        {0, true, true, 3, {"openai", "gemini"}},  {0, true, true, 5, {"openai", "gemini"}},
        {0, false, true, 0, {"openai"}},           {0, true, false, 5, {"gemini"}},
        {1, true, true, 5, {"gemini"}},            {2, true, true, 0, {"openai"}},
        {7, true, true, 3, {"openai", "gemini"}},  {-2, true, false, 0, {"gemini"}},
        {1, false, true, 0, {}},                   {2, true, false, 3, {}},
        {0, false, false, 0, {}},
    };
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(500, "{}"); });
    for (const auto& c : cases) {
        // Requests accumulate across cases, so each case reads only the requests recorded after
        // this count.
        const int before = server->requestCount();
        setChoice(c.choice);
        setEngine(c.engine);
        // Both keys are reset each round, so a key from an earlier case cannot affect this one.
        setKey(APICredentialProvider::gemini, c.gemini ? "AIza-gemini" : "");
        setKey(APICredentialProvider::openAI, c.openAI ? "sk-openai" : "");
        const Outcome outcome = enrich(QStringLiteral("hello"), kSummary);
        const QStringList asked = askedProviders().mid(before);
        EXPECT_EQ(asked, c.expected) << "choice " << c.choice << " engine " << c.engine << " keys " << c.gemini
                                     << c.openAI;
        // With no candidate, the failure is the missing-key text. Otherwise every candidate failed
        // with an empty JSON error, which leaves the generic text.
        EXPECT_EQ(describe(outcome), c.expected.isEmpty() ? kNoProvider : kGenericFailure);
    }
}

TEST_F(EnrichmentServiceTest, KeysAreTrimmedAndBlankKeysCountAsNone) {
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, openAIReply({"ok"})); });
    setChoice(2);
    // Surrounding whitespace, including the newline, is dropped before the key reaches the header.
    setKey(APICredentialProvider::openAI, "  sk-spaced \n");
    EXPECT_EQ(describe(enrich(QStringLiteral("hi"), kSummary)), QStringLiteral("<result: ok>"));
    ASSERT_EQ(server->requestCount(), 1);
    EXPECT_EQ(server->requests()[0].header("Authorization"), "Bearer sk-spaced");

    // A key made only of blanks is treated as absent: no request is made, so the count stays at 1.
    setKey(APICredentialProvider::openAI, " \t ");
    EXPECT_EQ(describe(enrich(QStringLiteral("hi"), kSummary)), kNoProvider);
    EXPECT_EQ(server->requestCount(), 1);
}

TEST_F(EnrichmentServiceTest, SendsTheExactPromptAndBodiesWithTheKeyOnlyInAHeader) {
    // The prompt lists the requested sections in the order given, Chapters before Summary. It
    // always carries the Chapters and Action Items rules, whatever was requested.
    const QString prompt = AIEnrichmentService::buildEnrichmentPrompt(
        QStringLiteral("Ship it \"today\"."), {EnrichmentType::chapters, EnrichmentType::summary});
    EXPECT_EQ(prompt,
              "Analyze the transcript below. Return only these requested sections in clean Markdown: Chapters, "
              "Summary.\nUse a heading for each requested section. Do not invent facts, decisions, speakers, dates, "
              "or timestamps.\nFor Chapters, include timestamps only if the transcript itself contains reliable "
              "timestamps; otherwise create untimed chapter titles.\nFor Action Items, explicitly say \"None "
              "identified\" when no action is clearly stated.\n\nTRANSCRIPT:\nShip it \"today\".");

    // Both providers fail, so the automatic default registered by the fixture sends one request to
    // each, Gemini first.
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(500, "{}"); });
    setKey(APICredentialProvider::gemini, "AIza-body-key");
    setKey(APICredentialProvider::openAI, "sk-body-key");
    enrich(QStringLiteral("Ship it \"today\"."), {EnrichmentType::chapters, EnrichmentType::summary});
    ASSERT_EQ(server->requestCount(), 2);
    // Produces the prompt as a JSON string literal. {"p": prompt} serialises as {"p":"..."}, so
    // dropping the five characters {"p": and the closing brace leaves the quoted, escaped text,
    // with the inner quotes written as \".
    const QByteArray escaped = QJsonDocument(QJsonObject{{"p", prompt}}).toJson(QJsonDocument::Compact).mid(5).chopped(1);

    const RecordedRequest gemini = server->requests()[0];
    EXPECT_EQ(gemini.method, "POST");
    EXPECT_EQ(gemini.target, "/v1beta/models/gemini-3.8-flash:generateContent");
    EXPECT_EQ(gemini.header("Content-Type"), "application/json");
    EXPECT_EQ(gemini.header("x-goog-api-key"), "AIza-body-key");
    EXPECT_FALSE(gemini.hasHeader("Authorization"));
    // The body is compared byte for byte, including the output limit of 1400.
    EXPECT_EQ(gemini.body, "{\"contents\":[{\"parts\":[{\"text\":" + escaped +
                               "}]}],\"generationConfig\":{\"maxOutputTokens\":1400}}");

    const RecordedRequest& openAI = server->requests()[1];
    EXPECT_EQ(openAI.method, "POST");
    EXPECT_EQ(openAI.target, "/v1/responses");
    EXPECT_EQ(openAI.header("Authorization"), "Bearer sk-body-key");
    EXPECT_EQ(openAI.header("Content-Type"), "application/json");
    EXPECT_FALSE(openAI.hasHeader("x-goog-api-key"));
    // Keys appear in alphabetical order, as QJsonObject serialises them. The body also names the
    // model and sets store to false.
    EXPECT_EQ(openAI.body, "{\"input\":" + escaped + ",\"max_output_tokens\":1400,\"model\":\"gpt-5-mini\",\"store\":false}");
    // Neither key appears in a request target; each key travels only in its provider's header.
    for (const RecordedRequest& request : server->requests()) EXPECT_FALSE(request.target.contains("key"));
    expectLogFreeOf({"AIza-body-key", "sk-body-key", "Ship it"});
}

TEST_F(EnrichmentServiceTest, TurnsEachReplyIntoTheStoredTextOrError) {
    const QByteArray openAIUsage = R"({"input_tokens":1000,"output_tokens":500})";
    // Worked costs at the list prices in the charge note. Gemini: 1000 prompt tokens at $0.75/M is
    // 0.00075, plus 200 candidate and 300 thought tokens billed as output at $3.75/M is 0.001875,
    // total 0.002625. OpenAI: 1000 input tokens at $0.25/M is 0.00025, plus 500 output tokens at
    // $2.00/M is 0.001, total 0.00125.
    const QByteArray geminiUsage = R"({"promptTokenCount":1000,"candidatesTokenCount":200,"thoughtsTokenCount":300})";
    // Choice 1 routes to Gemini and choice 2 to OpenAI. In the fractional case, 1000.9 input
    // tokens count as 1000 and the string "12" adds nothing, leaving 0.00025. A provider's error
    // message, even an empty one, replaces the generic text. The 10 MB bodies end as unreadable or
    // generic failures.
    const struct {
        const char* name;
        qint64 choice;
        ScriptedReply reply;
        QString expected;
        double cost;
    } cases[] = {
        {"gemini parts joined, ends trimmed", 1, ScriptedReply::json(200, geminiReply({"\n## Summary", " kept", "  "}, geminiUsage)),
         "<result: ## Summary\n kept>", 0.002625},
        {"openai content over items", 2, ScriptedReply::json(200, openAIReply({"## Summary\n", "Done."}, openAIUsage)),
         "<result: ## Summary\n\nDone.>", 0.00125},
        {"no usage costs nothing", 1, ScriptedReply::json(200, geminiReply({"x"})), "<result: x>", 0},
        {"fractional counts are cut", 2,
         ScriptedReply::json(200, openAIReply({"y"}, R"({"input_tokens":1000.9,"output_tokens":"12"})")), "<result: y>",
         0.00025},
        {"401 carries the provider's message", 1,
         ScriptedReply::json(401, R"({"error":{"code":401,"message":"API key not valid. Please pass a valid API key."}})"),
         "API key not valid. Please pass a valid API key.", 0},
        {"429 with an empty message", 2, ScriptedReply::json(429, R"({"error":{"message":""}})"), "", 0},
        {"429 that is not JSON", 2, ScriptedReply::text(429, "Too Many Requests"), kGenericFailure, 0},
        {"500 with a message", 1, ScriptedReply::json(500, R"({"error":{"message":"Internal error encountered."}})"),
         "Internal error encountered.", 0},
        {"500 with an empty body", 2, ScriptedReply::json(500, ""), kGenericFailure, 0},
        {"301 is not followed", 2, {ScriptedReply::Action::respond, 301, {{"Location", "https://example.com/"}}, "", 0},
         kGenericFailure, 0},
        {"200 empty body", 1, ScriptedReply::json(200, ""), kUnreadable, 0},
        {"200 not JSON", 2, ScriptedReply::text(200, "## Summary"), kUnreadable, 0},
        {"200 empty object", 1, ScriptedReply::json(200, "{}"), kUnreadable, 0},
        {"200 JSON array", 2, ScriptedReply::json(200, "[1,2]"), kUnreadable, 0},
        {"200 gemini without candidates", 1, ScriptedReply::json(200, R"({"promptFeedback":{"blockReason":"OTHER"}})"),
         kUnreadable, 0},
        {"200 gemini candidate not an object", 1, ScriptedReply::json(200, R"({"candidates":["text"]})"), kUnreadable, 0},
        {"200 gemini blank parts", 1, ScriptedReply::json(200, geminiReply({" ", "\n"})), kUnreadable, 0},
        {"200 gemini parts without text", 1, ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"x":1}]}}]})"),
         kUnreadable, 0},
        {"200 openai output not objects", 2, ScriptedReply::json(200, R"({"output":[1]})"), kUnreadable, 0},
        {"200 openai only reasoning", 2, ScriptedReply::json(200, R"({"output":[{"type":"reasoning"}]})"), kUnreadable, 0},
        {"200 openai other shape", 2, ScriptedReply::json(200, R"({"choices":[{"text":"hi"}]})"), kUnreadable, 0},
        {"200 of 10 MB", 1, ScriptedReply::json(200, QByteArray(10 << 20, ' ')), kUnreadable, 0},
        {"500 of 10 MB", 2, ScriptedReply::json(500, QByteArray(10 << 20, ' ')), kGenericFailure, 0},
        {"cut mid-body", 1, ScriptedReply::dropConnection(), "The network connection was lost.", 0},
    };
    setKey(APICredentialProvider::gemini, "AIza-reply");
    setKey(APICredentialProvider::openAI, "sk-reply");
    // One reply is queued per case and the keys stay fixed, so only the choice decides which
    // provider handles it.
    for (const auto& c : cases) {
        setChoice(c.choice);
        server->enqueue(c.reply);
        const Outcome outcome = enrich(QStringLiteral("transcript words"), kSummary);
        EXPECT_EQ(describe(outcome), c.expected) << c.name;
        // Cost and provider name are checked only for successful outcomes.
        if (const auto* result = std::get_if<EnrichmentResult>(&outcome)) {
            EXPECT_DOUBLE_EQ(result->estimatedCost, c.cost) << c.name;
            // The result names the provider by its display name, not by the choice id.
            EXPECT_EQ(result->provider, c.choice == 1 ? "Google Gemini" : "OpenAI") << c.name;
        }
    }
    // The log must contain neither the keys, the transcript nor the reply text.
    expectLogFreeOf({"AIza-reply", "sk-reply", "transcript words", "Summary"});
}

TEST_F(EnrichmentServiceTest, ASlowPeerEndsInTheTransportsTimeOut) {
    // Caps the transport's timeout, so the peer that never answers ends the request quickly with
    // the timeout error.
    QtHttpTransport::setTimeoutCapForTesting(300);
    setChoice(1);
    setKey(APICredentialProvider::gemini, "AIza-slow");
    server->enqueue(ScriptedReply::neverAnswer());
    EXPECT_EQ(describe(enrich(QStringLiteral("slow"), kSummary)), QStringLiteral("The request timed out."));
}

TEST_F(EnrichmentServiceTest, FailsOverToTheNextProviderAndKeepsOnlyTheLastError) {
    // Engine 5 with both keys under the automatic default puts OpenAI first, as in the ordering
    // cases.
    setEngine(5);
    setKey(APICredentialProvider::gemini, "AIza-failover");
    setKey(APICredentialProvider::openAI, "sk-failover");

    server->enqueue(ScriptedReply::json(500, R"({"error":{"message":"OpenAI is down"}})"));
    // Replies are served in queue order: OpenAI's 500 first, then Gemini's success.
    server->enqueue(ScriptedReply::json(200, geminiReply({"## Summary\nFrom Gemini"})));
    const Outcome recovered = enrich(QStringLiteral("failover words"), kSummary);
    EXPECT_EQ(askedProviders(), QStringList({"openai", "gemini"}));
    ASSERT_TRUE(std::holds_alternative<EnrichmentResult>(recovered));
    EXPECT_EQ(std::get<EnrichmentResult>(recovered).provider, "Google Gemini");
    // The same prompt string is read from OpenAI's input field and from Gemini's first part.
    EXPECT_EQ(QJsonDocument::fromJson(server->requests()[0].body)["input"].toString(),
              QJsonDocument::fromJson(server->requests()[1].body)["contents"][0]["parts"][0]["text"].toString())
        << "the same prompt goes to the next provider";

    // In the second round both providers fail. Only Gemini's connection loss is reported and
    // OpenAI's message is dropped; two more requests bring the total to 4.
    server->enqueue(ScriptedReply::json(500, R"({"error":{"message":"OpenAI is down"}})"));
    server->enqueue(ScriptedReply::dropConnection());
    EXPECT_EQ(describe(enrich(QStringLiteral("failover words"), kSummary)), "The network connection was lost.");
    EXPECT_EQ(server->requestCount(), 4);
}

TEST_F(EnrichmentServiceTest, ALongTranscriptGoesOutWhole) {
    QString transcript;
    while (transcript.size() < 100 * 1024) transcript += QStringLiteral("word ");
    setChoice(2);
    setKey(APICredentialProvider::openAI, "sk-long");
    server->enqueue(ScriptedReply::json(200, openAIReply({"long"})));
    EXPECT_EQ(describe(enrich(transcript, kSummary)), "<result: long>");
    ASSERT_EQ(server->requestCount(), 1);
    // The prompt ends with the transcript, so the full transcript must be its suffix.
    EXPECT_TRUE(QJsonDocument::fromJson(server->requests()[0].body)["input"].toString().endsWith(transcript));
    // The log must contain neither the key nor any run of the transcript.
    expectLogFreeOf({"sk-long", "word word"});
}

// ---- Recording the outcome in the history

class EnrichmentRecordTest : public EnrichmentPeerTest {
protected:
    // Saves a history with a single entry and counts the usage-stats notifications posted while
    // the test runs.
    void SetUp() override {
        EnrichmentPeerTest::SetUp();
        item.id = QUuid::createUuid();
        item.date = QDateTime::currentDateTimeUtc();
        item.text = QStringLiteral("record me");
        item.engine = QStringLiteral("Gemini");
        UsageTracker::saveHistory({item});
        NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(UsageTracker::kUsageStatsUpdated), &observer,
                                                        [this](const Notification&) { ++posts; });
    }
    // value(0) gives a default-constructed item when the history is empty.
    HistoryItem stored() const { return UsageTracker::loadHistory().value(0); }

    HistoryItem item;
    QObject observer;
    int posts = 0;
};

TEST_F(EnrichmentRecordTest, OutcomesReachTheHistoryOnTheMainThreadAfterThePendingMark) {
    setChoice(1);
    setKey(APICredentialProvider::gemini, "AIza-record");
    server->enqueue(ScriptedReply::json(200, geminiReply({"## Summary\nRecorded"}, R"({"promptTokenCount":1000})")));
    // Marking the entry pending posts the first usage-stats notification.
    UsageTracker::markEnrichmentPending(item.id);
    EXPECT_EQ(posts, 1);

    std::optional<bool> onMain;
    AIEnrichmentService& service = AIEnrichmentService::shared();
    // deliverEnrichmentResult writes the outcome to the entry with this id and then calls the
    // given completion, which records whether it ran on the main thread.
    service.enrich(item.text, kSummary, [&](const Outcome& outcome) {
        service.deliverEnrichmentResult(outcome, item.id, [&](const Outcome&) { onMain = MainQueue::isMainThread(); });
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return onMain.has_value(); }));
    EXPECT_TRUE(*onMain);
    // Writing the completed result posts one more notification.
    EXPECT_EQ(posts, 2);
    const HistoryItem done = stored();
    EXPECT_EQ(done.enrichmentState, EnrichmentState::completed);
    EXPECT_EQ(done.enrichmentText, QStringLiteral("## Summary\nRecorded"));
    EXPECT_EQ(done.enrichmentProvider, QStringLiteral("Google Gemini"));
    // Only the 1000 prompt tokens are billed here: 1000 at $0.75/M is 0.00075.
    EXPECT_EQ(done.enrichmentEstimatedCost, 0.00075);
    EXPECT_EQ(done.text, item.text) << "the transcript is never touched";

    // A failure keeps the earlier result and records the description; the immediate
    // failure still reaches the history on a later turn of the main loop.
    std::optional<Outcome> failed;
    UsageTracker::markEnrichmentPending(item.id);
    // An empty type list fails at once without a request, with the message checked below.
    service.enrich(item.text, {}, [&](const Outcome& outcome) {
        service.deliverEnrichmentResult(outcome, item.id, [&](const Outcome& o) { failed = o; });
    });
    EXPECT_EQ(stored().enrichmentState, EnrichmentState::pending) << "recorded only after a hop to the main queue";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return failed.has_value(); }));
    const HistoryItem again = stored();
    EXPECT_EQ(again.enrichmentState, EnrichmentState::failed);
    EXPECT_EQ(again.enrichmentError, QStringLiteral("No enrichment types are selected."));
    // The earlier enrichment text survives the failed attempt.
    EXPECT_EQ(again.enrichmentText, QStringLiteral("## Summary\nRecorded"));
}

TEST_F(EnrichmentRecordTest, AnEntryDeletedMeanwhileGetsNothingWrittenAndNothingPosted) {
    setChoice(2);
    setKey(APICredentialProvider::openAI, "sk-deleted");
    QVariant cleared;
    // Runs while the request is in flight: it clears the history and captures the stored value, to
    // compare against after delivery.
    server->setHandler([&](const RecordedRequest&) {
        UsageTracker::saveHistory({});  // the user clears the history while the request runs
        cleared = standard.object(QString::fromLatin1(UsageTracker::kHistoryKey));
        return ScriptedReply::json(200, openAIReply({"late"}));
    });
    UsageTracker::markEnrichmentPending(item.id);
    const int postsBefore = posts;

    std::optional<Outcome> completed;
    AIEnrichmentService& service = AIEnrichmentService::shared();
    service.enrich(item.text, kSummary, [&](const Outcome& outcome) {
        service.deliverEnrichmentResult(outcome, item.id, [&](const Outcome& o) { completed = o; });
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completed.has_value(); }));
    EXPECT_EQ(describe(*completed), "<result: late>") << "the caller's completion still runs";
    // No usage notification is posted for an entry that no longer exists.
    EXPECT_EQ(posts, postsBefore);
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    // The stored value is unchanged, so delivery did not write an entry back for the deleted id.
    EXPECT_EQ(standard.object(QString::fromLatin1(UsageTracker::kHistoryKey)), cleared);
}

}  // namespace
