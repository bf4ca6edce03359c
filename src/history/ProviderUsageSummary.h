#pragma once

#include "transcription/TranscriptionProvider.h"

#include <QString>

// One row of the usage views: a provider's sums. Identified by the provider's raw value.
struct ProviderUsageSummary {
    TranscriptionProvider provider = TranscriptionProvider::gemini;
    qint64 recordingCount = 0;
    double duration = 0;  // seconds of audio
    qint64 wordCount = 0;
    double estimatedCost = 0;  // US dollars

    QString id() const { return provider.rawValue(); }
};
