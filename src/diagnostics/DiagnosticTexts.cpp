#include "diagnostics/DiagnosticTexts.h"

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
    switch (engineId) {
    case 0: return QStringLiteral("Gemini 3.5 Transcribe (Google Cloud API)");
    case 1: return QStringLiteral("Apple Speech Recognizer (Local Offline)");
    case 2: return QStringLiteral("Meta Muse Voice Transcribe (Meta Cloud API)");
    case 3: return QStringLiteral("GPT Transcribe (OpenAI API)");
    case 4: return QStringLiteral("Local Whisper (On This Mac)");
    case 5: return QStringLiteral("GPT Live Transcribe (OpenAI API)");
    default: return std::nullopt;
    }
}

QString DiagnosticTexts::whisperModelTitle(const QString& modelId) {
    if (modelId == QLatin1String("small")) return QStringLiteral("More Accurate — Small Multilingual");
    return QStringLiteral("Fast — Base Multilingual");
}
