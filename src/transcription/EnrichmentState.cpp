/*
 * Converts enrichment states to and from their stored text. Parsing compares against each case's
 * raw value in turn, so matches are exact and case-sensitive.
 */
#include "transcription/EnrichmentState.h"

QString rawValue(EnrichmentState state) {
    switch (state) {
    case EnrichmentState::pending: return QStringLiteral("pending");
    case EnrichmentState::completed: return QStringLiteral("completed");
    case EnrichmentState::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<EnrichmentState> enrichmentStateFromRawValue(QStringView raw) {
    for (EnrichmentState state : {EnrichmentState::pending, EnrichmentState::completed, EnrichmentState::failed})
        if (raw == rawValue(state)) return state;
    return std::nullopt;
}
