/*
 * Checks that TranscriptionSettingsSnapshot::current() derives each field from the stored settings
 * on top of the registered defaults, and that it writes nothing to the store. Wrongly typed or
 * out-of-range values read as the default. Each case lists stored keys and an edit applied to a
 * hand-built snapshot of the defaults, and the whole snapshots are compared. The last two tests
 * check that LiveResultMode and EnrichmentType values round-trip through their raw forms and
 * reject unknown ones.
 */
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

#include "settings/AppDefaults.h"
#include "support/ScopedDefaults.h"
#include "transcription/TranscriptionSettingsSnapshot.h"

namespace {

struct SnapshotCase {
    const char* name;
    QVariantMap stored;
    // The edit is applied to a copy of defaultsSnapshot, so an empty lambda expects exactly the
    // defaults.
    std::function<void(TranscriptionSettingsSnapshot&)> expectedChange;  // applied to the defaults' snapshot
};

const QStringList kLanguages{QStringLiteral("German"), QStringLiteral("French")};

// Several cases expect no change. Whisper output 2, live modes 3 and -1, a single string or a list
// holding a number for target languages, and a number for vocabulary all read as the defaults.
const std::vector<SnapshotCase> kSnapshotCases = {
    {"registered defaults", {}, [](auto&) {}},
    {"formatting style 1 is not smart", {{"TranscriptionMode", 1}}, [](auto& s) { s.isSmart = false; }},
    {"formatting style 2 is not smart", {{"TranscriptionMode", 2}}, [](auto& s) { s.isSmart = false; }},
    {"whisper output 1 translates", {{"WhisperOutputMode", 1}}, [](auto& s) { s.whisperTranslateToEnglish = true; }},
    {"whisper output 2 does not translate", {{"WhisperOutputMode", 2}}, [](auto&) {}},
    {"live mode 1", {{"LiveResultMode", 1}}, [](auto& s) { s.liveResultMode = LiveResultMode::live; }},
    {"live mode 2", {{"LiveResultMode", 2}}, [](auto& s) { s.liveResultMode = LiveResultMode::both; }},
    {"live mode 3 reads as finished", {{"LiveResultMode", 3}}, [](auto&) {}},
    {"live mode -1 reads as finished", {{"LiveResultMode", -1}}, [](auto&) {}},
    {"target languages", {{"SelectedTargetLanguages", kLanguages}}, [](auto& s) { s.targetLanguages = kLanguages; }},
    {"target languages as a single string read as none", {{"SelectedTargetLanguages", QStringLiteral("German")}},
     [](auto&) {}},
    {"target languages with a number read as none",
     {{"SelectedTargetLanguages", QVariantList{QStringLiteral("German"), 3}}}, [](auto&) {}},
    {"vocabulary", {{"CustomVocabulary", kLanguages}}, [](auto& s) { s.customVocabulary = kLanguages; }},
    {"vocabulary that is not a list reads as none", {{"CustomVocabulary", 5}}, [](auto&) {}},
    {"paste and copy off", {{"AutoPaste", false}, {"CopyToClipboard", false}},
     [](auto& s) {
         s.autoPaste = false;
         s.copyToClipboard = false;
     }},
    {"diarization on", {{"MetaDiarizationEnabled", true}}, [](auto& s) { s.metaDiarization = true; }},
    {"whisper switches",
     {{"WhisperIncludeSoundDescriptions", true}, {"WhisperHallucinationProtection", false}},
     [](auto& s) {
         s.whisperIncludeSoundDescriptions = true;
         s.whisperHallucinationProtection = false;
     }},
    {"enrichment sections in case order",
     {{"EnrichmentEnabled", true},
      {"EnrichmentType.sentiment", true},
      {"EnrichmentType.summary", false},
      {"EnrichmentType.chapters", true}},
     [](auto& s) {
         s.enrichmentEnabled = true;
         // The order follows EnrichmentTypes::all, not the stored order. Summary is turned off,
         // actionItems stays on from the defaults, and chapters and sentiment are added, giving
         // actionItems, chapters, sentiment.
         s.enrichmentTypes = {EnrichmentType::actionItems, EnrichmentType::chapters, EnrichmentType::sentiment};
     }},
};

TEST(TranscriptionSettingsSnapshot, DerivesEachFieldFromTheStore) {
    // Fields not assigned below, such as targetLanguages and customVocabulary, keep their default
    // member values.
    TranscriptionSettingsSnapshot defaultsSnapshot;
    defaultsSnapshot.autoPaste = true;
    defaultsSnapshot.copyToClipboard = true;
    defaultsSnapshot.liveResultMode = LiveResultMode::finished;
    defaultsSnapshot.isSmart = true;
    defaultsSnapshot.metaDiarization = false;
    defaultsSnapshot.whisperTranslateToEnglish = false;
    defaultsSnapshot.whisperIncludeSoundDescriptions = false;
    defaultsSnapshot.whisperHallucinationProtection = true;
    defaultsSnapshot.enrichmentEnabled = false;
    defaultsSnapshot.enrichmentTypes = {EnrichmentType::summary, EnrichmentType::actionItems};

    for (const SnapshotCase& c : kSnapshotCases) {
        SCOPED_TRACE(c.name);
        // It is constructed inside the loop, so each case starts from its own store before
        // defaults are registered.
        ScopedStandardDefaults defaults;
        registerAppDefaults();
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it) defaults.store.set(it.key(), it.value());
        TranscriptionSettingsSnapshot expected = defaultsSnapshot;
        c.expectedChange(expected);
        // The keys are taken after the case's own writes, so only a write made by current() can
        // change them.
        const QStringList keysBefore = defaults.store.storedKeys();
        EXPECT_EQ(TranscriptionSettingsSnapshot::current(), expected);
        EXPECT_EQ(defaults.store.storedKeys(), keysBefore) << "reading a snapshot must not write";
    }
}

TEST(LiveResultMode, RawValues) {
    const struct {
        qint64 raw;
        std::optional<LiveResultMode> mode;
    } cases[] = {{0, LiveResultMode::finished}, {1, LiveResultMode::live}, {2, LiveResultMode::both},
                 {3, std::nullopt},             {-1, std::nullopt},        {INT64_MAX, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(LiveResultModes::fromRawValue(c.raw), c.mode) << c.raw;
    // Every mode must come back from its own raw value.
    for (LiveResultMode mode : LiveResultModes::all)
        EXPECT_EQ(LiveResultModes::fromRawValue(LiveResultModes::rawValue(mode)), mode);
}

TEST(EnrichmentType, RawValuesAndSettingKeys) {
    QStringList raw;
    for (EnrichmentType type : EnrichmentTypes::all) {
        raw << EnrichmentTypes::rawValue(type);
        EXPECT_EQ(EnrichmentTypes::fromRawValue(EnrichmentTypes::rawValue(type)), type);
    }
    EXPECT_EQ(raw, (QStringList{"summary", "actionItems", "keyPoints", "chapters", "sentiment"}));
    EXPECT_EQ(EnrichmentTypes::settingsKey(EnrichmentType::keyPoints), QStringLiteral("EnrichmentType.keyPoints"));
    // Matching is case-sensitive, so "Summary" is not "summary".
    EXPECT_EQ(EnrichmentTypes::fromRawValue(QStringLiteral("Summary")), std::nullopt);
}

}  // namespace
