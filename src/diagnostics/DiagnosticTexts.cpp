#include "diagnostics/DiagnosticTexts.h"

#include "providers/ProviderCapabilities.h"

QString DiagnosticTexts::authorizationText(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::notDetermined: return QStringLiteral("Not requested");
    case AuthorizationStatus::restricted: return QStringLiteral("Restricted");
    case AuthorizationStatus::denied: return QStringLiteral("Denied");
    case AuthorizationStatus::authorized: return QStringLiteral("Allowed");
    }
    return QStringLiteral("Unknown");
}

QString DiagnosticTexts::microphoneAccessText(bool soundServerReachable) {
    if (!soundServerReachable) return QStringLiteral("No sound server answers");
    return authorizationText(Permissions::microphoneStatus());
}

std::optional<QString> DiagnosticTexts::engineTitle(qint64 engineId) {
    const std::optional<TranscriptionEngineOption> option = TranscriptionEngineOption::find(engineId);
    if (!option) return std::nullopt;
    return option->title;
}
