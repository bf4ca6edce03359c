/*
 * Holds the table of default values for the app's settings and registers it with the standard
 * Defaults store, then brings two stored settings to their current form. Settings read before
 * registerAppDefaults runs get no registered value. The migration notes, before registering,
 * whether LiveResultMode was ever stored and what ShowLiveTranscription held. It derives
 * LiveResultMode when it was never stored, then rewrites ShowLiveTranscription from the mode so
 * the two keys agree. Last, it resets a menu bar icon style outside the offered ones.
 */
#include "settings/AppDefaults.h"

#include <QStringList>
#include <QVariantMap>

#include "platform/Defaults.h"
#include "transcription/LiveResultMode.h"

// The table is built once and never freed; each row is a key and its registered value, so a new
// setting's default is added as a row here.
const std::vector<RegisteredDefault>& appDefaults() {
    static const auto* table = new std::vector<RegisteredDefault>{
        {QStringLiteral("SelectedShortcutIndex"), 3},
        {QStringLiteral("CustomSpeechHotkeyKeyCode"), -1},
        {QStringLiteral("CustomSpeechHotkeyModifiers"), 0},
        {QStringLiteral("CustomSpeechHotkeyDisplay"), QStringLiteral("Not recorded yet")},
        {QStringLiteral("TranscriptionMode"), 0},
        {QStringLiteral("AutoPaste"), true},
        {QStringLiteral("CopyToClipboard"), true},
        {QStringLiteral("ExportTranscriptionFiles"), false},
        {QStringLiteral("ShowLiveTranscription"), false},
        {QStringLiteral("LiveResultMode"), 0},
        {QStringLiteral("NimbletVoiceEnabled"), false},
        {QStringLiteral("EnrichmentEnabled"), false},
        {QStringLiteral("EnrichmentProvider"), 0},
        {QStringLiteral("EnrichmentType.summary"), true},
        {QStringLiteral("EnrichmentType.actionItems"), true},
        {QStringLiteral("EnrichmentType.keyPoints"), false},
        {QStringLiteral("EnrichmentType.chapters"), false},
        {QStringLiteral("EnrichmentType.sentiment"), false},
        {QStringLiteral("PlaySoundEffects"), true},
        {QStringLiteral("SelectedMicrophoneID"), QString()},
        {QStringLiteral("WhisperOutputMode"), 0},
        {QStringLiteral("WhisperIncludeSoundDescriptions"), false},
        {QStringLiteral("WhisperHallucinationProtection"), true},
        {QStringLiteral("WhisperLanguage"), QStringLiteral("auto")},
        {QStringLiteral("WhisperTemperature"), 0.0},
        {QStringLiteral("WhisperTemperatureFallbackCount"), 5},
        {QStringLiteral("WhisperCompressionRatioThreshold"), 2.4},
        {QStringLiteral("WhisperLogProbabilityThreshold"), -1.0},
        {QStringLiteral("WhisperFirstTokenLogProbabilityThreshold"), -1.5},
        {QStringLiteral("WhisperNoSpeechThreshold"), 0.6},
        {QStringLiteral("WhisperWindowClipTime"), 0.0},
        {QStringLiteral("WhisperVoiceActivityChunking"), false},
        {QStringLiteral("MenuBarIconStyle"), 0},
        {QStringLiteral("AppIconStyle"), 0},
        {QStringLiteral("CustomVocabulary"), QStringList()},
        {QStringLiteral("TranscriptionEngine"), 1},
        {QStringLiteral("SelectedTargetLanguages"), QStringList()},
    };
    return *table;
}

void registerAppDefaults() {
    Defaults& store = Defaults::standard();
    const QString liveResultModeKey = QStringLiteral("LiveResultMode");
    const QString showLiveKey = QStringLiteral("ShowLiveTranscription");

    // Noted before registering, so that registered values cannot answer.
    const bool hadStoredLiveResultMode = store.hasStoredValue(liveResultModeKey);
    const bool showedLiveTranscription = store.boolValue(showLiveKey);

    QVariantMap values;
    // With a duplicate key, QVariantMap::insert keeps the later row's value.
    for (const RegisteredDefault& entry : appDefaults()) values.insert(entry.key, entry.value);
    store.registerDefaults(values);

    // Older versions only had the live-words switch; with it on, they showed and pasted.
    if (!hadStoredLiveResultMode)
        store.set(liveResultModeKey, showedLiveTranscription ? LiveResultModes::rawValue(LiveResultMode::both)
                                                             : LiveResultModes::rawValue(LiveResultMode::finished));
    // Whether derived or stored, the mode decides the switch: raw values 1 and 2 turn it on,
    // anything else turns it off.
    const qint64 mode = store.integer(liveResultModeKey);
    // Written on every launch, so the switch always mirrors LiveResultMode even if a different
    // value was stored.
    store.set(showLiveKey, mode == 1 || mode == 2);

    // Styles 1 to 4 were retired; only 0 and 5 are offered.
    const qint64 iconStyle = store.integer(QStringLiteral("MenuBarIconStyle"));
    // Any stored style other than 0 or 5, e.g. 3, is reset to 0; an unset style reads as the
    // registered 0 and is left alone.
    if (iconStyle != 0 && iconStyle != 5) store.set(QStringLiteral("MenuBarIconStyle"), 0);
}
