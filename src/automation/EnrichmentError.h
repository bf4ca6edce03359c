/*
 * Pairs each kind of enrichment failure with the sentence shown to the user; only apiError carries
 * its own text, which the reply handling fills from the provider's error message.
 */
#pragma once

#include <QString>

// Errors of an enrichment, with their user-facing descriptions.
struct EnrichmentError {
    enum class Kind { apiError, noTypes, noConfiguredProvider, invalidResponse };
    Kind kind = Kind::apiError;
    QString message;  // apiError only

    QString description() const {
        switch (kind) {
        case Kind::apiError: return message;
        case Kind::noTypes: return QStringLiteral("No enrichment types are selected.");
        case Kind::noConfiguredProvider: return QStringLiteral("Add a Gemini or OpenAI API key to generate enrichment.");
        case Kind::invalidResponse: return QStringLiteral("The enrichment provider returned an unreadable response.");
        }
        // Reached only if kind holds a value outside the enumeration, and then the description is
        // empty.
        return {};
    }
};
