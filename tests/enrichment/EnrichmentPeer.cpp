/*
 * Builds the shared fixture for enrichment tests on top of the loopback peer fixture. Setup
 * registers the app defaults and makes an in-memory credential store the shared one for the
 * service; teardown undoes this in reverse order. The helpers write raw key bytes, run one
 * enrichment and wait for its single completion, and sort recorded requests by provider using
 * their path. They also build provider-shaped JSON replies for the peer to serve.
 */
#include "EnrichmentPeer.h"

#include "settings/AppDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void EnrichmentPeerTest::SetUp() {
    CloudPeerTest::SetUp();
    registerAppDefaults();  // the sections switched on by default, engine 1, automatic choice
    // Created after the base setup and the defaults, then installed as the shared store, so the
    // service's key lookups reach the in-memory secrets.
    credentials = std::make_unique<CredentialStore>(&secrets);
    CredentialStore::setSharedForTesting(credentials.get());
}

void EnrichmentPeerTest::TearDown() {
    // Uninstalled before the base teardown, so the shared pointer never outlives the store that
    // the fixture owns.
    CredentialStore::setSharedForTesting(nullptr);
    CloudPeerTest::TearDown();
}

void EnrichmentPeerTest::setKey(APICredentialProvider provider, const QByteArray& key) {
    const SecretItemQuery query{QString::fromLatin1(CredentialStore::kService),
                                APICredentialProviders::rawValue(provider), std::nullopt};
    // Removing first lets the same query be overwritten. The bytes are stored untrimmed, so tests
    // can check the service's own trimming.
    secrets.remove(query);
    if (!key.isEmpty()) secrets.add(query, key);
}

EnrichmentPeerTest::Outcome EnrichmentPeerTest::enrich(const QString& text, const QList<EnrichmentType>& types) {
    Delivered<Outcome> delivered;
    AIEnrichmentService::shared().enrich(text, types, delivered.callback());
    EXPECT_TRUE(delivered.wait(30));
    EXPECT_TRUE(TestEnvironment::waitForPostedWork());  // a second completion, had one been queued, has run
    EXPECT_EQ(delivered.count(), 1) << "the completion runs exactly once";
    // When no completion arrived, a placeholder error is returned so callers can still compare
    // descriptions after the failure is recorded.
    return delivered.count() ? delivered.value() : Outcome(AppError{"test", 0, "<no completion>"});
}

QStringList EnrichmentPeerTest::askedProviders() const {
    QStringList asked;
    for (const RecordedRequest& request : server->requests())
        asked << (request.target.startsWith("/v1beta/") ? QStringLiteral("gemini") : QStringLiteral("openai"));
    return asked;
}

QByteArray EnrichmentPeerTest::geminiReply(const QStringList& parts, const QByteArray& usage) {
    QJsonArray array;
    for (const QString& part : parts) array.append(QJsonObject{{"text", part}});
    QJsonObject reply{{"candidates", QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", array}}}}}}};
    if (!usage.isEmpty()) reply.insert("usageMetadata", QJsonDocument::fromJson(usage).object());
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QByteArray EnrichmentPeerTest::openAIReply(const QStringList& texts, const QByteArray& usage) {
    QJsonArray content;
    for (const QString& text : texts) content.append(QJsonObject{{"type", "output_text"}, {"text", text}});
    // A reasoning item comes before the message, so the service has to skip items that are not
    // messages to find the text.
    QJsonObject reply{{"output", QJsonArray{QJsonObject{{"type", "reasoning"}, {"summary", QJsonArray{}}},
                                            QJsonObject{{"type", "message"}, {"content", content}}}}};
    if (!usage.isEmpty()) reply.insert("usage", QJsonDocument::fromJson(usage).object());
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QString describe(const AIEnrichmentService::Outcome& outcome) {
    if (const auto* result = std::get_if<EnrichmentResult>(&outcome))
        return QStringLiteral("<result: %1>").arg(result->text);
    // Reached only for outcomes that are not results. The optional description is dereferenced
    // directly.
    return *AIEnrichmentService::failureDescription(outcome);
}
