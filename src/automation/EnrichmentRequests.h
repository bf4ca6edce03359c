#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "automation/EnrichmentProviderChoice.h"
#include "platform/HttpTransport.h"
#include "transcription/EnrichmentType.h"

// What an enrichment sends to Gemini and OpenAI: the candidate order, the prompt and both
// request formats. No state and no I/O, so any thread may call them.
namespace EnrichmentRequests {
inline constexpr int kTimeoutMilliseconds = 90000;
inline constexpr int kMaxOutputTokens = 1400;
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

}  // namespace EnrichmentRequests
