#include "automation/EnrichmentRequests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <optional>

#include "engines/cloud/CloudServiceHosts.h"

namespace {
const QString kGenericFailure = QStringLiteral("The enrichment API request failed.");

// The array when `value` is an array whose every element is an object.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        if (!element.isObject()) return std::nullopt;
    return array;
}

std::optional<QJsonObject> objectBody(const QByteArray& body) {
    if (body.size() > EnrichmentRequests::kMaxReplyBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// The "text" strings of the parts, joined by a line feed and trimmed at both ends only.
QString joinedText(const QJsonArray& parts) {
    QStringList texts;
    for (const QJsonValue& part : parts) {
        const QJsonValue text = part.toObject().value(QLatin1String("text"));
        if (text.isString()) texts << text.toString();
    }
    return texts.join(QLatin1Char('\n')).trimmed();
}

EnrichmentError invalidResponse() { return EnrichmentError{EnrichmentError::Kind::invalidResponse, {}}; }

HttpRequest post(const QString& host, const char* path, HttpHeaders headers, const QJsonObject& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = CloudServiceHosts::httpsURL(host, QString::fromLatin1(path));
    request.headers = std::move(headers);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMilliseconds = EnrichmentRequests::kTimeoutMilliseconds;
    request.maxResponseBytes = EnrichmentRequests::kMaxReplyBytes;
    return request;
}

// Transport error, then status and body size; none when the body is there to be read.
std::optional<EnrichmentRequests::Outcome> exchangeFailure(const HttpResponse& response) {
    if (response.error) return EnrichmentRequests::Outcome(*response.error);
    if (!response.statusCode || *response.statusCode < 200 || *response.statusCode > 299) {
        const QByteArray body = response.bodyTooLarge ? QByteArray() : response.body;
        return EnrichmentRequests::Outcome(
            EnrichmentError{EnrichmentError::Kind::apiError, EnrichmentRequests::apiErrorMessage(body)});
    }
    if (response.bodyTooLarge) return EnrichmentRequests::Outcome(invalidResponse());
    return std::nullopt;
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
    const QJsonObject body{
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), promptText}}}}}}},
        {QStringLiteral("generationConfig"), QJsonObject{{QStringLiteral("maxOutputTokens"), kMaxOutputTokens}}},
    };
    return post(CloudServiceHosts::gemini(), kGeminiPath,
                {{"Content-Type", "application/json"}, {"x-goog-api-key", apiKey.toUtf8()}}, body);
}

HttpRequest openAIRequest(const QString& promptText, const QString& apiKey) {
    const QJsonObject body{
        {QStringLiteral("model"), QString::fromLatin1(kOpenAIModel)},
        {QStringLiteral("input"), promptText},
        {QStringLiteral("max_output_tokens"), kMaxOutputTokens},
        {QStringLiteral("store"), false},
    };
    return post(CloudServiceHosts::openAI(), kOpenAIPath,
                {{"Authorization", "Bearer " + apiKey.toUtf8()}, {"Content-Type", "application/json"}}, body);
}

qint64 tokenCount(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    // Counts beyond 2^53 cannot be real; they would not convert safely either.
    if (!std::isfinite(number) || std::fabs(number) > 9007199254740992.0) return 0;
    return qint64(std::trunc(number));
}

QString apiErrorMessage(const QByteArray& body) {
    if (body.isEmpty()) return kGenericFailure;
    const std::optional<QJsonObject> object = objectBody(body);
    if (!object) return kGenericFailure;
    const QJsonValue error = object->value(QLatin1String("error"));
    if (!error.isObject()) return kGenericFailure;
    const QJsonValue message = error.toObject().value(QLatin1String("message"));
    return message.isString() ? message.toString() : kGenericFailure;
}

Outcome parseGeminiBody(const QByteArray& body) {
    const std::optional<QJsonObject> object = objectBody(body);
    if (!object || object->isEmpty()) return invalidResponse();
    const std::optional<QJsonArray> candidates = arrayOfObjects(object->value(QLatin1String("candidates")));
    if (!candidates || candidates->isEmpty()) return invalidResponse();
    const QJsonValue content = candidates->first().toObject().value(QLatin1String("content"));
    if (!content.isObject()) return invalidResponse();
    const std::optional<QJsonArray> parts = arrayOfObjects(content.toObject().value(QLatin1String("parts")));
    if (!parts) return invalidResponse();
    const QString text = joinedText(*parts);
    if (text.isEmpty()) return invalidResponse();

    const QJsonObject usage = object->value(QLatin1String("usageMetadata")).toObject();
    const qint64 input = tokenCount(usage.value(QLatin1String("promptTokenCount")));
    const qint64 output =
        tokenCount(usage.value(QLatin1String("candidatesTokenCount"))) + tokenCount(usage.value(QLatin1String("thoughtsTokenCount")));
    const double cost = (double(input) * 0.75 + double(output) * 3.75) / 1000000.0;
    return EnrichmentResult{text, displayName(Provider::gemini), cost};
}

Outcome parseOpenAIBody(const QByteArray& body) {
    const std::optional<QJsonObject> object = objectBody(body);
    if (!object) return invalidResponse();
    const std::optional<QJsonArray> output = arrayOfObjects(object->value(QLatin1String("output")));
    if (!output) return invalidResponse();
    QJsonArray contents;
    for (const QJsonValue& item : *output) {
        // Items without a content array (reasoning items, for one) hold no text.
        if (const std::optional<QJsonArray> content = arrayOfObjects(item.toObject().value(QLatin1String("content"))))
            for (const QJsonValue& element : *content) contents.append(element);
    }
    const QString text = joinedText(contents);
    if (text.isEmpty()) return invalidResponse();

    const QJsonObject usage = object->value(QLatin1String("usage")).toObject();
    const qint64 input = tokenCount(usage.value(QLatin1String("input_tokens")));
    const qint64 outputTokens = tokenCount(usage.value(QLatin1String("output_tokens")));
    const double cost = (double(input) * 0.25 + double(outputTokens) * 2.0) / 1000000.0;
    return EnrichmentResult{text, displayName(Provider::openAI), cost};
}

Outcome handleGeminiResponse(const HttpResponse& response) {
    if (std::optional<Outcome> failure = exchangeFailure(response)) return *failure;
    return parseGeminiBody(response.body);
}

Outcome handleOpenAIResponse(const HttpResponse& response) {
    if (std::optional<Outcome> failure = exchangeFailure(response)) return *failure;
    return parseOpenAIBody(response.body);
}

}  // namespace EnrichmentRequests
