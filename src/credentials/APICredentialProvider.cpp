/*
 * Maps each provider to its raw value (the keyring account name), its display name and the
 * settings key older versions used; fromRawValue inverts rawValue by trying each provider in turn.
 */
#include "credentials/APICredentialProvider.h"

QString APICredentialProviders::rawValue(APICredentialProvider provider) {
    switch (provider) {
    case APICredentialProvider::gemini: return QStringLiteral("gemini");
    case APICredentialProvider::meta: return QStringLiteral("meta");
    case APICredentialProvider::openAI: return QStringLiteral("openAI");
    }
    // Reached only for a value outside the three enumerators, which then maps to the empty text.
    return {};
}

std::optional<APICredentialProvider> APICredentialProviders::fromRawValue(const QString& rawValue) {
    // Compares against all three raw values in case order; "openai" matches none because the
    // comparison is case-sensitive, so it yields nothing.
    for (APICredentialProvider provider : all)
        if (APICredentialProviders::rawValue(provider) == rawValue) return provider;
    return std::nullopt;
}

QString APICredentialProviders::displayName(APICredentialProvider provider) {
    switch (provider) {
    case APICredentialProvider::gemini: return QStringLiteral("Gemini");
    case APICredentialProvider::meta: return QStringLiteral("Meta");
    case APICredentialProvider::openAI: return QStringLiteral("OpenAI");
    }
    return {};
}

QString APICredentialProviders::legacyDefaultsKey(APICredentialProvider provider) {
    switch (provider) {
    case APICredentialProvider::gemini: return QStringLiteral("GeminiAPIKey");
    case APICredentialProvider::meta: return QStringLiteral("MetaAPIKey");
    case APICredentialProvider::openAI: return QStringLiteral("OpenAIAPIKey");
    }
    return {};
}
