#pragma once

#include <QString>
#include <array>

// The cloud providers whose API keys the credential store keeps; the raw values are the
// account names of their secrets.
enum class APICredentialProvider { gemini, meta, openAI };

namespace APICredentialProviders {
constexpr std::array<APICredentialProvider, 3> all{APICredentialProvider::gemini, APICredentialProvider::meta,
                                                   APICredentialProvider::openAI};
inline QString rawValue(APICredentialProvider provider) {
    switch (provider) {
    case APICredentialProvider::gemini: return QStringLiteral("gemini");
    case APICredentialProvider::meta: return QStringLiteral("meta");
    case APICredentialProvider::openAI: return QStringLiteral("openAI");
    }
    return {};
}
inline QString displayName(APICredentialProvider provider) {
    switch (provider) {
    case APICredentialProvider::gemini: return QStringLiteral("Gemini");
    case APICredentialProvider::meta: return QStringLiteral("Meta");
    case APICredentialProvider::openAI: return QStringLiteral("OpenAI");
    }
    return {};
}
}  // namespace APICredentialProviders
