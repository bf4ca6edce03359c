/*
 * Checks registerAppDefaults against a table of every expected key, value and type. It then checks
 * what registration stores on top of that: migration of the live-transcription settings, reset of
 * retired menu-bar icon styles, and the fallback for a damaged engine value. Each test runs
 * against a scoped or file-backed standard store, so registration and reads never touch real
 * settings.
 */
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "settings/AppDefaults.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "transcription/TranscriptionProvider.h"

namespace {

// The QVariant holds the expected value and, through its type, the expected registered type; for
// example, 2.4 must be registered as a double.
struct ExpectedDefault {
    const char* key;
    QVariant value;
};

// Value and type of every registered default, in registration order.
const std::vector<ExpectedDefault> kExpectedDefaults = {
    {"SelectedShortcutIndex", 3},
    {"CustomSpeechHotkeyKeyCode", -1},
    {"CustomSpeechHotkeyModifiers", 0},
    {"CustomSpeechHotkeyDisplay", QStringLiteral("Not recorded yet")},
    {"TranscriptionMode", 0},
    {"AutoPaste", true},
    {"CopyToClipboard", true},
    {"ExportTranscriptionFiles", false},
    {"ShowLiveTranscription", false},
    {"LiveResultMode", 0},
    {"NimbletVoiceEnabled", false},
    {"EnrichmentEnabled", false},
    {"EnrichmentProvider", 0},
    {"EnrichmentType.summary", true},
    {"EnrichmentType.actionItems", true},
    {"EnrichmentType.keyPoints", false},
    {"EnrichmentType.chapters", false},
    {"EnrichmentType.sentiment", false},
    {"PlaySoundEffects", true},
    {"SelectedMicrophoneID", QString()},
    {"WhisperOutputMode", 0},
    {"WhisperIncludeSoundDescriptions", false},
    {"WhisperHallucinationProtection", true},
    {"WhisperLanguage", QStringLiteral("auto")},
    {"WhisperTemperature", 0.0},
    {"WhisperTemperatureFallbackCount", 5},
    {"WhisperCompressionRatioThreshold", 2.4},
    {"WhisperLogProbabilityThreshold", -1.0},
    {"WhisperFirstTokenLogProbabilityThreshold", -1.5},
    {"WhisperNoSpeechThreshold", 0.6},
    {"WhisperWindowClipTime", 0.0},
    {"WhisperVoiceActivityChunking", false},
    {"MenuBarIconStyle", 0},
    {"AppIconStyle", 0},
    {"CustomVocabulary", QStringList()},
    {"TranscriptionEngine", 1},
    {"SelectedTargetLanguages", QStringList()},
};

TEST(AppDefaults, RegistersTheThirtySevenDefaultsWithTheirTypesInOrder) {
    ScopedStandardDefaults defaults;
    registerAppDefaults();

    // ASSERT rather than EXPECT, so the indexed loop below cannot run past the registered list.
    ASSERT_EQ(appDefaults().size(), kExpectedDefaults.size());
    for (size_t i = 0; i < kExpectedDefaults.size(); ++i) {
        const ExpectedDefault& expected = kExpectedDefaults[i];
        SCOPED_TRACE(expected.key);
        EXPECT_EQ(appDefaults()[i].key, QLatin1String(expected.key));
        const QVariant registered = defaults.store.registeredDefaults().value(QLatin1String(expected.key));
        // Types are compared separately because QVariant equality can treat values of different
        // numeric types, such as 0 and 0.0, as equal.
        EXPECT_EQ(registered.metaType(), expected.value.metaType());
        EXPECT_EQ(registered, expected.value);
    }
    // Guards against registered keys beyond the 37 that appDefaults() lists.
    EXPECT_EQ(defaults.store.registeredDefaults().size(), 37);
}

TEST(AppDefaults, RegisteredValuesAnswerOnlyUnsetKeys) {
    ScopedStandardDefaults defaults;
    // A stored value must win over the registered default of 1.
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 4);
    registerAppDefaults();
    EXPECT_EQ(defaults.store.integer(QStringLiteral("TranscriptionEngine")), 4);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("SelectedShortcutIndex")), 3);
    // Registration writes nothing; only the two migrated keys are stored afterwards.
    QStringList stored = defaults.store.storedKeys();
    // Sorted so the comparison does not depend on storedKeys() order. The two live-transcription
    // keys appear through migration, although neither was set here.
    stored.sort();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("LiveResultMode"), QStringLiteral("ShowLiveTranscription"),
                                   QStringLiteral("TranscriptionEngine")}));
}

// A hand-damaged engine choice reads as unset: the registered on-device engine answers, never
// the cloud engine that any other written number runs as.
TEST(AppDefaults, ADamagedEngineValueFallsBackToTheOnDeviceEngine) {
    // Each case rewrites one file holding only TranscriptionEngine and opens a fresh store on it.
    // Strings other than "4", containers, null, booleans and the out-of-range 1e300 all read as 1,
    // while plain numbers and "4" keep their value.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const struct {
        const char* json;
        qint64 engine;
    } cases[] = {
        {R"("banana")", 1}, {R"([4])", 1}, {R"({"id": 4})", 1}, {"null", 1}, {"1e300", 1}, {"false", 1}, {"true", 1},
        {R"("4")", 4},      {"3", 3},      {"9", 9},  {"0", 0},   {"2.0", 2},  // written numbers stay as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_TRUE(TestEnvironment::writeFile(path, QByteArray(R"({"TranscriptionEngine": )") + c.json + "}"));
        Defaults store(path);
        // Registration works on the standard store, so the standard store is pointed at this
        // file-backed store for each case and restored afterwards.
        Defaults::setStandardForTesting(&store);
        registerAppDefaults();
        EXPECT_EQ(store.integer(QStringLiteral("TranscriptionEngine")), c.engine);
        Defaults::setStandardForTesting(nullptr);
    }
    // Ties engine 1 to the on-device provider, which is why every fallback above expects 1.
    EXPECT_EQ(TranscriptionProvider::forEngine(1), TranscriptionProvider::onDeviceSpeech);
}

// One migration scenario: the three stored inputs, then the values expected to be read back after
// registration.
struct MigrationCase {
    const char* name;
    QVariant storedLiveResultMode;  // invalid: not stored
    QVariant storedShowLive;
    QVariant storedIconStyle;
    qint64 expectedLiveResultMode;
    bool expectedShowLive;
    qint64 expectedIconStyle;
    bool iconStyleStored;
};

// From the rows: with no stored mode, a stored switch of true gives mode 2 and false gives mode 0.
// A stored mode of 1 or 2 turns the switch on, mode 0 turns it off, and any other mode is kept
// with the switch off. Icon styles 1, 3 and negatives are reset to 0 but stay stored, while style
// 5 is kept.
const MigrationCase kMigrations[] = {
    {"first launch", {}, {}, {}, 0, false, 0, false},
    {"older store with live words on", {}, true, {}, 2, true, 0, false},
    {"older store with live words off", {}, false, {}, 0, false, 0, false},
    {"mode 1 turns the switch on", 1, false, {}, 1, true, 0, false},
    {"mode 2 turns the switch on", 2, false, {}, 2, true, 0, false},
    {"mode 0 turns the switch off", 0, true, {}, 0, false, 0, false},
    {"out-of-range mode is kept, switch off", 7, true, {}, 7, false, 0, false},
    {"negative mode is kept, switch off", -1, true, {}, -1, false, 0, false},
    {"retired icon style 3 is reset", {}, {}, 3, 0, false, 0, true},
    {"retired icon style 1 is reset", {}, {}, 1, 0, false, 0, true},
    {"icon style 5 stays", {}, {}, 5, 0, false, 5, true},
    {"negative icon style is reset", {}, {}, -2, 0, false, 0, true},
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class AppDefaultsMigration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(AppDefaultsMigration, MigratesStoredValues) {
    const MigrationCase& c = GetParam();
    ScopedStandardDefaults defaults;
    if (c.storedLiveResultMode.isValid()) defaults.store.set(QStringLiteral("LiveResultMode"), c.storedLiveResultMode);
    if (c.storedShowLive.isValid()) defaults.store.set(QStringLiteral("ShowLiveTranscription"), c.storedShowLive);
    if (c.storedIconStyle.isValid()) defaults.store.set(QStringLiteral("MenuBarIconStyle"), c.storedIconStyle);

    registerAppDefaults();

    // Both live-transcription keys are written on every registration, including a first launch.
    EXPECT_TRUE(defaults.store.hasStoredValue(QStringLiteral("LiveResultMode")));
    EXPECT_TRUE(defaults.store.hasStoredValue(QStringLiteral("ShowLiveTranscription")));
    EXPECT_EQ(defaults.store.integer(QStringLiteral("LiveResultMode")), c.expectedLiveResultMode);
    EXPECT_EQ(defaults.store.object(QStringLiteral("ShowLiveTranscription")), QVariant(c.expectedShowLive));
    EXPECT_EQ(defaults.store.integer(QStringLiteral("MenuBarIconStyle")), c.expectedIconStyle);
    // A reset icon style stays stored as 0; when nothing was stored, nothing is written.
    EXPECT_EQ(defaults.store.hasStoredValue(QStringLiteral("MenuBarIconStyle")), c.iconStyleStored);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppDefaultsMigration, ::testing::ValuesIn(kMigrations),
                         [](const auto& info) {
                             // Test names may only contain letters, digits and underscores, so
                             // every other character becomes '_'. For example, "mode 1 turns the
                             // switch on" becomes mode_1_turns_the_switch_on.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The first registration migrates the stored switch into mode 2. The user's later mode 0 must
// survive the second registration and keep live words off, rather than being migrated back.
TEST(AppDefaults, SecondLaunchKeepsTheMigratedValues) {
    ScopedStandardDefaults defaults;
    defaults.store.set(QStringLiteral("ShowLiveTranscription"), true);
    registerAppDefaults();
    // The user then turns live words off through the mode.
    defaults.store.set(QStringLiteral("LiveResultMode"), 0);
    registerAppDefaults();
    EXPECT_EQ(defaults.store.integer(QStringLiteral("LiveResultMode")), 0);
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("ShowLiveTranscription")));
}

}  // namespace
