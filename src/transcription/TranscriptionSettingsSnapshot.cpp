/*
 * Fills a snapshot by reading each key once from the standard Defaults store. Every member is
 * assigned here, so the struct's own initial values never reach a snapshot made by current().
 */
#include "transcription/TranscriptionSettingsSnapshot.h"

#include "platform/Defaults.h"

TranscriptionSettingsSnapshot TranscriptionSettingsSnapshot::current() {
    const Defaults& store = Defaults::standard();
    TranscriptionSettingsSnapshot snapshot;
    snapshot.autoPaste = store.boolValue(QStringLiteral("AutoPaste"));
    snapshot.copyToClipboard = store.boolValue(QStringLiteral("CopyToClipboard"));
    // A stored mode other than 0, 1 or 2 becomes finished rather than an invalid enum value.
    snapshot.liveResultMode =
        LiveResultModes::fromRawValue(store.integer(QStringLiteral("LiveResultMode"))).value_or(LiveResultMode::finished);
    snapshot.targetLanguages = store.stringArray(QStringLiteral("SelectedTargetLanguages")).value_or(QStringList());
    // Only 0 means smart; 1 or any unexpected number is not. Likewise only 1 in WhisperOutputMode
    // turns on translation to English.
    snapshot.isSmart = store.integer(QStringLiteral("TranscriptionMode")) == 0;
    snapshot.customVocabulary = store.stringArray(QStringLiteral("CustomVocabulary")).value_or(QStringList());
    snapshot.metaDiarization = store.boolValue(QStringLiteral("MetaDiarizationEnabled"));
    snapshot.whisperTranslateToEnglish = store.integer(QStringLiteral("WhisperOutputMode")) == 1;
    snapshot.whisperIncludeSoundDescriptions = store.boolValue(QStringLiteral("WhisperIncludeSoundDescriptions"));
    snapshot.whisperHallucinationProtection = store.boolValue(QStringLiteral("WhisperHallucinationProtection"));
    snapshot.enrichmentEnabled = store.boolValue(QStringLiteral("EnrichmentEnabled"));
    snapshot.enrichmentTypes = enabledEnrichmentTypes();
    return snapshot;
}
