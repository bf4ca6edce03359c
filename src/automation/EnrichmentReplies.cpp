/*
 * Turns one HTTP exchange with Gemini or OpenAI into an Outcome. exchangeFailure first handles
 * transport errors, non-2xx statuses and oversized bodies, so only a readable 2xx body reaches a
 * provider's parser. Both parsers share objectBody for the size cap and JSON parse, arrayOfObjects
 * to reject mixed arrays, joinedText for the reply text and tokenCount for the usage figures that
 * set the cost.
 */
#include "automation/EnrichmentReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <optional>

namespace {
// Used whenever an error body is empty, unparsable or lacks a string error.message.
const QString kGenericFailure = QStringLiteral("The enrichment API request failed.");

// The array when `value` is an array whose every element is an object.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    const QJsonArray array = value.toArray();
    // One element that is not an object rejects the whole array, so callers may call toObject on
    // every element unchecked.
    for (const QJsonValue& element : array)
        if (!element.isObject()) return std::nullopt;
    return array;
}

std::optional<QJsonObject> objectBody(const QByteArray& body) {
    // The size check comes before parsing, so an oversized body never reaches the JSON parser.
    if (body.size() > EnrichmentReplies::kMaxReplyBytes) return std::nullopt;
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
        // Parts whose text is missing or not a string are skipped rather than failing the reply.
        if (text.isString()) texts << text.toString();
    }
    // Inner whitespace, including the joining line feeds, stays; an all-blank reply trims to
    // empty, which both parsers refuse.
    return texts.join(QLatin1Char('\n')).trimmed();
}

EnrichmentError invalidResponse() { return EnrichmentError{EnrichmentError::Kind::invalidResponse, {}}; }

// Transport error, then status and body size; none when the body is there to be read.
std::optional<EnrichmentReplies::Outcome> exchangeFailure(const HttpResponse& response) {
    if (response.error) return EnrichmentReplies::Outcome(*response.error);
    // A missing status code counts as a failure, like any status outside 200 to 299.
    if (!response.statusCode || *response.statusCode < 200 || *response.statusCode > 299) {
        // An oversized error body is not read for its message, so the generic failure text is
        // used.
        const QByteArray body = response.bodyTooLarge ? QByteArray() : response.body;
        return EnrichmentReplies::Outcome(
            EnrichmentError{EnrichmentError::Kind::apiError, EnrichmentReplies::apiErrorMessage(body)});
    }
    if (response.bodyTooLarge) return EnrichmentReplies::Outcome(invalidResponse());
    return std::nullopt;
}
}  // namespace

namespace EnrichmentReplies {

qint64 tokenCount(const QJsonValue& value) {
    // Strings, booleans and missing fields all count as zero tokens.
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    // Counts beyond 2^53 cannot be real; they would not convert safely either.
    if (!std::isfinite(number) || std::fabs(number) > 9007199254740992.0) return 0;
    // Truncation is toward zero: 12.9 gives 12 and -3.5 gives -3.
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

    // A missing or non-object usageMetadata reads as an empty object, so every count is 0 and so
    // is the cost.
    const QJsonObject usage = object->value(QLatin1String("usageMetadata")).toObject();
    const qint64 input = tokenCount(usage.value(QLatin1String("promptTokenCount")));
    // Thinking tokens are charged at the output rate, so they are added to the candidate tokens.
    const qint64 output =
        tokenCount(usage.value(QLatin1String("candidatesTokenCount"))) + tokenCount(usage.value(QLatin1String("thoughtsTokenCount")));
    // Rates are per million tokens: 1000 prompt tokens and 400 output tokens give (750 + 1500) /
    // 1000000 = 0.00225.
    const double cost = (double(input) * 0.75 + double(output) * 3.75) / 1000000.0;
    return EnrichmentResult{text, QStringLiteral("Google Gemini"), cost};
}

Outcome parseOpenAIBody(const QByteArray& body) {
    const std::optional<QJsonObject> object = objectBody(body);
    if (!object) return invalidResponse();
    const std::optional<QJsonArray> output = arrayOfObjects(object->value(QLatin1String("output")));
    if (!output) return invalidResponse();
    QJsonArray contents;
    // Text from the content of every item is gathered in order, so all output items contribute to
    // the joined text.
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
    // With 1000 input and 400 output tokens: (250 + 800) / 1000000 = 0.00105.
    const double cost = (double(input) * 0.25 + double(outputTokens) * 2.0) / 1000000.0;
    return EnrichmentResult{text, QStringLiteral("OpenAI"), cost};
}

Outcome handleGeminiResponse(const HttpResponse& response) {
    if (std::optional<Outcome> failure = exchangeFailure(response)) return *failure;
    return parseGeminiBody(response.body);
}

Outcome handleOpenAIResponse(const HttpResponse& response) {
    if (std::optional<Outcome> failure = exchangeFailure(response)) return *failure;
    return parseOpenAIBody(response.body);
}

}  // namespace EnrichmentReplies
