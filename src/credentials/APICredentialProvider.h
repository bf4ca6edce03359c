#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

// The providers that have an API key, in case order. The raw value is the keyring
// account name and the identifier.
enum class APICredentialProvider { gemini, meta, openAI };

namespace APICredentialProviders {
constexpr std::array<APICredentialProvider, 3> all{APICredentialProvider::gemini, APICredentialProvider::meta,
                                                   APICredentialProvider::openAI};
QString rawValue(APICredentialProvider provider);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<APICredentialProvider> fromRawValue(const QString& rawValue);
QString displayName(APICredentialProvider provider);
// Where older versions kept the key as a plain setting.
QString legacyDefaultsKey(APICredentialProvider provider);
}  // namespace APICredentialProviders

Q_DECLARE_METATYPE(APICredentialProvider)
