/*
 * Builds the text shown to the user for a MetaError, choosing the sentence by kind and adding the
 * network error, status or message that kind carries.
 */
#include "engines/cloud/MetaError.h"

QString MetaError::errorDescription() const {
    switch (kind) {
    case Kind::networkError: return QStringLiteral("Network error: ") + networkError.description;
    case Kind::apiError:
        // Billing trouble is recognised either by status 402 or by the marker in the message at
        // any status, and is given its own guidance instead of the raw message.
        if (status == 402 || message.contains(QLatin1String("billing_not_configured"), Qt::CaseInsensitive))
            return QStringLiteral(
                "Meta accepted the audio, but could not verify billing for this API key. Enable and verify billing "
                "for the Meta account or project that issued the key, then try again.");
        return QStringLiteral("Meta API error (%1): ").arg(status) + message;
    case Kind::parsingError: return QStringLiteral("Parsing error: ") + message;
    case Kind::audioConversionFailed: return QStringLiteral("Could not prepare audio for Meta: ") + message;
    case Kind::invalidURL: return QStringLiteral("Invalid Meta API endpoint URL.");
    case Kind::missingAPIKey: return QStringLiteral("Meta API Key is missing. Please configure it in Settings.");
    case Kind::noData: return QStringLiteral("No data received from Meta API.");
    case Kind::replyTooLarge: return QStringLiteral("The response from Meta API was too large.");
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}
