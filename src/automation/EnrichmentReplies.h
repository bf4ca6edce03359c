#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <variant>

#include "automation/EnrichmentError.h"
#include "automation/EnrichmentResult.h"
#include "platform/AppError.h"
#include "platform/HttpTransport.h"

// How enrichment replies from Gemini and OpenAI are read: the text, the token-based cost
// and the provider's own error message. Replies are outside bytes: a body past
// kMaxReplyBytes is never parsed. No state and no I/O, so any thread may call them.
namespace EnrichmentReplies {
// Far above any reply of the 1400 output tokens an enrichment asks for.
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// One attempt's outcome: the result, one of the enrichment errors, or the transport's error.
using Outcome = std::variant<EnrichmentResult, EnrichmentError, AppError>;
Outcome handleGeminiResponse(const HttpResponse& response);
Outcome handleOpenAIResponse(const HttpResponse& response);
// The reply bodies of a 2xx status alone.
Outcome parseGeminiBody(const QByteArray& body);
Outcome parseOpenAIBody(const QByteArray& body);

// "error"."message" of a JSON object body, else the generic failure text.
QString apiErrorMessage(const QByteArray& body);
// A JSON number as a token count: integers as they are, fractions cut off, anything else 0.
qint64 tokenCount(const QJsonValue& value);
}  // namespace EnrichmentReplies
