/*
 * Maps each enrichment section to its stored name, display title and settings key through one
 * table indexed by the enum value. It also lists the sections whose Boolean setting is currently
 * on in the standard store.
 */
#include "transcription/EnrichmentType.h"

#include "platform/Defaults.h"

namespace {
struct Names {
    const char* raw;
    const char* title;
};
// The rows must stay in enum order, because rawValue and displayTitle index this array by the
// case's integer value.
constexpr Names kNames[] = {
    {"summary", "Summary"},   {"actionItems", "Action Items"}, {"keyPoints", "Key Points"},
    {"chapters", "Chapters"}, {"sentiment", "Sentiment"},
};
}  // namespace

QString EnrichmentTypes::rawValue(EnrichmentType type) {
    return QString::fromLatin1(kNames[static_cast<int>(type)].raw);
}

std::optional<EnrichmentType> EnrichmentTypes::fromRawValue(const QString& raw) {
    // A linear search over the five cases; the match is exact and case-sensitive.
    for (EnrichmentType type : all)
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

QString EnrichmentTypes::displayTitle(EnrichmentType type) {
    return QString::fromLatin1(kNames[static_cast<int>(type)].title);
}

QString EnrichmentTypes::settingsKey(EnrichmentType type) { return QStringLiteral("EnrichmentType.") + rawValue(type); }

QList<EnrichmentType> enabledEnrichmentTypes() {
    QList<EnrichmentType> enabled;
    for (EnrichmentType type : EnrichmentTypes::all)
        if (Defaults::standard().boolValue(EnrichmentTypes::settingsKey(type))) enabled.append(type);
    return enabled;
}
