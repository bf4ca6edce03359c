/*
 * Maps diagnostic facts to the fixed status strings shared by the diagnostics pages, taking engine
 * titles from the engine catalogue.
 */
#include "diagnostics/DiagnosticTexts.h"

#include "providers/ProviderCapabilities.h"

QString DiagnosticTexts::soundServerText(bool answers) {
    return answers ? QStringLiteral("Answers") : QStringLiteral("Does not answer");
}

QString DiagnosticTexts::onDeviceModelText(bool installed) {
    return installed ? QStringLiteral("Installed") : QStringLiteral("Not installed");
}

std::optional<QString> DiagnosticTexts::engineTitle(qint64 engineId) {
    const std::optional<TranscriptionEngineOption> option = TranscriptionEngineOption::find(engineId);
    // An id the catalogue lacks yields no title, and the caller picks the fallback.
    if (!option) return std::nullopt;
    return option->title;
}
