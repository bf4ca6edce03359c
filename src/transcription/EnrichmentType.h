#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>

// The sections an AI enrichment can hold; each is switched by the Boolean setting
// "EnrichmentType." followed by its raw value.
enum class EnrichmentType { summary, actionItems, keyPoints, chapters, sentiment };

namespace EnrichmentTypes {
constexpr std::array<EnrichmentType, 5> all{EnrichmentType::summary, EnrichmentType::actionItems,
                                            EnrichmentType::keyPoints, EnrichmentType::chapters,
                                            EnrichmentType::sentiment};
QString rawValue(EnrichmentType type);
std::optional<EnrichmentType> fromRawValue(const QString& raw);
QString displayTitle(EnrichmentType type);
// "EnrichmentType." + raw value.
QString settingsKey(EnrichmentType type);
}  // namespace EnrichmentTypes

// The sections, in case order, whose setting is on in the standard defaults store now.
QList<EnrichmentType> enabledEnrichmentTypes();
