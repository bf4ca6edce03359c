/*
 * Turns a file transcription error into user-facing text and tells a cancelled transport request
 * apart from other failures.
 */
#include "engines/cloud/OpenAITranscriptionError.h"

#include "platform/HttpTransport.h"

QString OpenAITranscriptionError::errorDescription() const {
    switch (kind) {
    // The status goes before the message; e.g. status 401 with message "bad key" reads "OpenAI API
    // error (401): bad key".
    case Kind::apiError: return QStringLiteral("OpenAI API error (%1): ").arg(status) + message;
    case Kind::invalidURL: return QStringLiteral("The OpenAI transcription URL is invalid.");
    case Kind::unreadableAudio: return QStringLiteral("The recorded audio could not be read.");
    case Kind::invalidResponse: return QStringLiteral("OpenAI returned an invalid response.");
    case Kind::noData: return QStringLiteral("OpenAI returned no transcription data.");
    case Kind::invalidJSON: return QStringLiteral("The OpenAI transcription response could not be parsed.");
    case Kind::replyTooLarge: return QStringLiteral("The OpenAI transcription response was too large.");
    // Transport errors keep their own description unchanged.
    case Kind::system: return systemError.description;
    }
    return {};
}

// Only a system error in the HTTP transport's domain with its cancelled code counts; the same code
// from another domain does not.
bool OpenAITranscriptionError::isCancellation() const {
    return kind == Kind::system && systemError.domain == QLatin1String(HttpTransport::kErrorDomain) &&
           systemError.code == HttpTransport::kCancelled;
}
