/*
 * Turns each error kind into the text shown for it, and picks out the transport's own cancellation
 * report among system errors.
 */
#include "engines/cloud/GeminiError.h"

#include "platform/HttpTransport.h"

QString GeminiError::errorDescription() const {
    switch (kind) {
    case Kind::headerMissing: return QStringLiteral("Required header missing: ") + headerName;
    case Kind::apiError: return QStringLiteral("API Error (Status %1): ").arg(status) + message;
    case Kind::invalidURL: return QStringLiteral("Invalid URL generated.");
    case Kind::invalidResponse: return QStringLiteral("Received invalid response from Gemini API.");
    case Kind::noData: return QStringLiteral("No data returned from API.");
    case Kind::invalidJSON: return QStringLiteral("Failed to parse API response JSON.");
    case Kind::replyTooLarge: return QStringLiteral("The response from Gemini API was too large.");
    // A system error keeps the description of the layer that raised it.
    case Kind::system: return systemError.description;
    }
    return {};
}

// Domain and code must both match, so other transport errors are not cancellations.
bool GeminiError::isCancellation() const {
    return kind == Kind::system && systemError.domain == QLatin1String(HttpTransport::kErrorDomain) &&
           systemError.code == HttpTransport::kCancelled;
}
