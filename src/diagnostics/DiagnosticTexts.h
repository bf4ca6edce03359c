#pragma once

#include <QString>
#include <optional>

// Shared texts of the diagnostics pages and the support report.
namespace DiagnosticTexts {
// Linux asks no permission for the microphone, speech or keys; these say what is checked
// instead. Whether a sound server answers: "Answers", "Does not answer".
QString soundServerText(bool answers);
// Whether a PocketSphinx model for the current language is installed.
QString onDeviceModelText(bool installed);
// The engine catalogue's title of an engine id; none for an id it lacks.
std::optional<QString> engineTitle(qint64 engineId);
}  // namespace DiagnosticTexts
