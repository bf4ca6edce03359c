#pragma once

#include <QtGlobal>

// Which provider writes enrichments; stored as its integer raw value under
// "EnrichmentProvider". Every reader takes 1 as Gemini, 2 as OpenAI and anything else as
// automatic.
enum class EnrichmentProviderChoice { automatic = 0, gemini = 1, openAI = 2 };

inline EnrichmentProviderChoice enrichmentProviderChoice(qint64 rawValue) {
    if (rawValue == 1) return EnrichmentProviderChoice::gemini;
    if (rawValue == 2) return EnrichmentProviderChoice::openAI;
    return EnrichmentProviderChoice::automatic;
}
