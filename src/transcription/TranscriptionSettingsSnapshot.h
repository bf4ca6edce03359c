#pragma once

#include <QList>
#include <QStringList>

#include "transcription/EnrichmentType.h"
#include "transcription/LiveResultMode.h"

// The settings one job uses, copied when its recording (or file job) starts, so that a change
// in the preferences while the job runs does not affect it.
struct TranscriptionSettingsSnapshot {
    bool autoPaste = true;
    bool copyToClipboard = true;
    LiveResultMode liveResultMode = LiveResultMode::finished;
    QStringList targetLanguages;
    bool isSmart = true;
    QStringList customVocabulary;
    bool metaDiarization = false;
    bool whisperTranslateToEnglish = false;
    bool whisperIncludeSoundDescriptions = false;
    bool whisperHallucinationProtection = true;
    bool enrichmentEnabled = false;
    QList<EnrichmentType> enrichmentTypes;

    // A new snapshot read from the standard defaults store; never writes.
    static TranscriptionSettingsSnapshot current();

    bool operator==(const TranscriptionSettingsSnapshot&) const = default;
};
