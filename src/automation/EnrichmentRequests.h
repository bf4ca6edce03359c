#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <variant>

#include "automation/EnrichmentError.h"
#include "automation/EnrichmentProviderChoice.h"
#include "automation/EnrichmentResult.h"
#include "automation/EnrichmentType.h"
#include "platform/AppError.h"
#include "platform/HttpTransport.h"

// What an enrichment sends to Gemini and OpenAI and how their replies are read: the
// prompt, both request formats, the reply parsers and the token-based cost. No state and
// no I/O, so any thread may call them.
namespace EnrichmentRequests {
inline constexpr int kTimeoutMilliseconds = 90000;
inline constexpr int kMaxOutputTokens = 1400;
// Far above any reply of kMaxOutputTokens; a longer body is not read at all.
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;
inline constexpr const char* kGeminiPath = "/v1beta/models/gemini-3.8-flash:generateContent";
inline constexpr const char* kOpenAIPath = "/v1/responses";
inline constexpr const char* kOpenAIModel = "gpt-5-mini";

enum class Provider { gemini, openAI };
QString displayName(Provider provider);  // "Google Gemini", "OpenAI"

// The providers to try, in order. A chosen provider without a key gives none (never
// the other provider); automatic asks OpenAI first when OpenAI transcribed (engines 3, 5).
QList<Provider> candidateOrder(EnrichmentProviderChoice choice, bool hasGeminiKey, bool hasOpenAIKey, qint64 engineId);

QString prompt(const QString& transcript, const QList<EnrichmentType>& types);

// POST to the provider's host with the key in a header only. An address that cannot be
// formed leaves the url invalid.
HttpRequest geminiRequest(const QString& prompt, const QString& apiKey);
HttpRequest openAIRequest(const QString& prompt, const QString& apiKey);

// One attempt's outcome: the result, one of the enrichment errors, or the transport's error.
using Outcome = std::variant<EnrichmentResult, EnrichmentError, AppError>;
Outcome handleGeminiResponse(const HttpResponse& response);
Outcome handleOpenAIResponse(const HttpResponse& response);
// The reply bodies of a 2xx status alone (the fuzzed readers).
Outcome parseGeminiBody(const QByteArray& body);
Outcome parseOpenAIBody(const QByteArray& body);

// "error"."message" of a JSON object body, else the generic failure text.
QString apiErrorMessage(const QByteArray& body);
// A JSON number as a token count: integers as they are, fractions cut off, anything else 0.
qint64 tokenCount(const QJsonValue& value);
}  // namespace EnrichmentRequests
