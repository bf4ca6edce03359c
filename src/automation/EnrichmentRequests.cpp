/*
 * Builds the outgoing enrichment calls: candidateOrder picks which providers to try and in what
 * order, prompt turns the transcript and chosen types into one instruction text, and geminiRequest
 * or openAIRequest wrap that text in each provider's JSON body. Both go through post, which sets
 * the method, address, compact body, timeout and the reply size cap shared with EnrichmentReplies.
 */
#include "automation/EnrichmentRequests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "automation/EnrichmentReplies.h"
#include "engines/cloud/CloudServiceHosts.h"

namespace {
HttpRequest post(const QString& host, const char* path, HttpHeaders headers, const QJsonObject& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = CloudServiceHosts::httpsURL(host, QString::fromLatin1(path));
    request.headers = std::move(headers);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMilliseconds = EnrichmentRequests::kTimeoutMilliseconds;
    // The response cap is the same kMaxReplyBytes limit that objectBody applies before parsing a
    // reply.
    request.maxResponseBytes = EnrichmentReplies::kMaxReplyBytes;
    return request;
}
}  // namespace

namespace EnrichmentRequests {

QString displayName(Provider provider) {
    return provider == Provider::gemini ? QStringLiteral("Google Gemini") : QStringLiteral("OpenAI");
}

QList<Provider> candidateOrder(EnrichmentProviderChoice choice, bool hasGeminiKey, bool hasOpenAIKey, qint64 engineId) {
    switch (choice) {
    case EnrichmentProviderChoice::gemini: return hasGeminiKey ? QList{Provider::gemini} : QList<Provider>{};
    case EnrichmentProviderChoice::openAI: return hasOpenAIKey ? QList{Provider::openAI} : QList<Provider>{};
    case EnrichmentProviderChoice::automatic: break;
    }
    // With both keys, engine 3 gives OpenAI then Gemini; engine 2 with only an OpenAI key gives
    // just OpenAI, since providers without a key are dropped while the order is kept.
    const bool openAITranscribed = engineId == 3 || engineId == 5;
    const QList<Provider> order = openAITranscribed ? QList{Provider::openAI, Provider::gemini}
                                                    : QList{Provider::gemini, Provider::openAI};
    QList<Provider> candidates;
    for (Provider provider : order)
        if (provider == Provider::gemini ? hasGeminiKey : hasOpenAIKey) candidates << provider;
    return candidates;
}

QString prompt(const QString& transcript, const QList<EnrichmentType>& types) {
    QStringList titles;
    // Titles follow the order of types, separated by commas; an empty list leaves the section list
    // in the prompt blank.
    for (EnrichmentType type : types) titles << EnrichmentTypes::displayTitle(type);
    return QStringLiteral("Analyze the transcript below. Return only these requested sections in clean Markdown: ") +
           titles.join(QStringLiteral(", ")) +
           QStringLiteral(".\nUse a heading for each requested section. Do not invent facts, decisions, speakers, "
                          "dates, or timestamps.\nFor Chapters, include timestamps only if the transcript itself "
                          "contains reliable timestamps; otherwise create untimed chapter titles.\nFor Action Items, "
                          "explicitly say \"None identified\" when no action is clearly stated.\n\nTRANSCRIPT:\n") +
           transcript;
}

HttpRequest geminiRequest(const QString& promptText, const QString& apiKey) {
    // The prompt is the single text part of a single contents entry, with the output cap under
    // generationConfig.
    const QJsonObject body{
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), promptText}}}}}}},
        {QStringLiteral("generationConfig"), QJsonObject{{QStringLiteral("maxOutputTokens"), kMaxOutputTokens}}},
    };
    return post(CloudServiceHosts::gemini(), kGeminiPath,
                {{"Content-Type", "application/json"}, {"x-goog-api-key", apiKey.toUtf8()}}, body);
}

HttpRequest openAIRequest(const QString& promptText, const QString& apiKey) {
    // The store field is sent as false, so the Responses API is asked not to keep the response.
    const QJsonObject body{
        {QStringLiteral("model"), QString::fromLatin1(kOpenAIModel)},
        {QStringLiteral("input"), promptText},
        {QStringLiteral("max_output_tokens"), kMaxOutputTokens},
        {QStringLiteral("store"), false},
    };
    return post(CloudServiceHosts::openAI(), kOpenAIPath,
                {{"Authorization", "Bearer " + apiKey.toUtf8()}, {"Content-Type", "application/json"}}, body);
}

}  // namespace EnrichmentRequests
