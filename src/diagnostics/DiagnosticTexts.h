#pragma once

#include "platform/Permissions.h"

#include <QString>
#include <optional>

// Shared texts of the diagnostics pages and the support report.
namespace DiagnosticTexts {
// "Not requested", "Restricted", "Denied", "Allowed".
QString authorizationText(AuthorizationStatus status);
// Linux asks no permission for the microphone: access is there while a sound server answers.
QString microphoneAccessText(bool soundServerReachable);
// The engine catalogue's title of an engine id; none for an id it lacks.
std::optional<QString> engineTitle(qint64 engineId);
}  // namespace DiagnosticTexts
