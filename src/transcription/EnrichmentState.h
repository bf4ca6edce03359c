#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// What became of the AI enrichment of one history record; stored as its raw value.
enum class EnrichmentState { pending, completed, failed };

QString rawValue(EnrichmentState state);
// Exactly "pending", "completed" or "failed"; anything else gives none.
std::optional<EnrichmentState> enrichmentStateFromRawValue(QStringView raw);
