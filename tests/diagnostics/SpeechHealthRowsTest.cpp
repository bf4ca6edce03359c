// The Speech Health rows that depend only on settings and published state.
#include "diagnostics/SpeechHealthStatus.h"
#include "support/ScopedDefaults.h"

#include <gtest/gtest.h>

// measuredFormat gives the pending text unless both the sample rate and the channel count are
// present. The rate is rounded to a whole number, so 44100.5 shows as 44101. A count of 1 takes
// the singular "channel", while 0 and 2 both take the plural.
TEST(SpeechHealthRowsTest, MeasuredFormat) {
    const QString pending = QStringLiteral("Measured when recording or the level meter is on");
    EXPECT_EQ(SpeechHealthRows::measuredFormat(std::nullopt, std::nullopt), pending);
    EXPECT_EQ(SpeechHealthRows::measuredFormat(48000.0, std::nullopt), pending);
    EXPECT_EQ(SpeechHealthRows::measuredFormat(std::nullopt, 2u), pending);
    EXPECT_EQ(SpeechHealthRows::measuredFormat(44100.5, 1u), QStringLiteral("44101 Hz · 1 channel"));
    EXPECT_EQ(SpeechHealthRows::measuredFormat(48000.0, 2u), QStringLiteral("48000 Hz · 2 channels"));
    EXPECT_EQ(SpeechHealthRows::measuredFormat(16000.0, 0u), QStringLiteral("16000 Hz · 0 channels"));
}

TEST(SpeechHealthRowsTest, EngineAndShortcutRows) {
    // The rows read their settings from defaults.store, which this test writes to below to set the
    // recorded hotkey display.
    ScopedStandardDefaults defaults;
    EXPECT_EQ(SpeechHealthRows::selectedEngine(1), QStringLiteral("PocketSphinx Speech Recognizer (Local Offline)"));
    // An engine id that isn't known gives a fallback text instead of failing. 9 is such an id
    // here.
    EXPECT_EQ(SpeechHealthRows::selectedEngine(9), QStringLiteral("Unknown engine"));

    // Preset 8 shows the text stored under CustomSpeechHotkeyDisplay, and shows a placeholder
    // until that setting is written.
    EXPECT_EQ(SpeechHealthRows::shortcut(8), QStringLiteral("Not recorded yet"));
    defaults.store.set(QStringLiteral("CustomSpeechHotkeyDisplay"), QStringLiteral("⌃⌥K"));
    EXPECT_EQ(SpeechHealthRows::shortcut(8), QStringLiteral("⌃⌥K"));
    // An unknown preset such as 42 reads exactly like preset 3, the default.
    EXPECT_EQ(SpeechHealthRows::shortcut(42), SpeechHealthRows::shortcut(3)) << "an unknown id shows the default";

    // Keys another program or shortcut holds are the verdict, whatever the preset.
    struct Row {
        // Hotkey preset id passed to shortcutVerdict. In this table, presets 4 to 7 warn even when
        // their keys are free.
        qint64 preset;
        // When true, the verdict in these rows is always the "holds these keys" warning, even for
        // presets 3 and 8, which don't warn when free.
        bool held;
        const char* symbol;
        bool warning;
        // Prefix the verdict text must start with. Only the prefix is checked, so the rest of the
        // wording can change.
        const char* begins;
        bool defaultHeld = false;  // another program holds Ctrl+Alt+Space
    } rows[] = {
        {4, false, "exclamationmark.triangle", true, "Hold-Menu"},
        {5, false, "exclamationmark.triangle", true, "Modifier-only"},
        {6, false, "exclamationmark.triangle", true, "Modifier-only"},
        {7, false, "exclamationmark.triangle", true, "Modifier-only"},
        {0, false, "checkmark.circle", false, "This multi-key"},
        {3, false, "checkmark.circle", false, "This multi-key"},
        {8, false, "checkmark.circle", false, "This multi-key"},
        {42, false, "checkmark.circle", false, "This multi-key"},
        {3, true, "exclamationmark.triangle", true, "Another program or shortcut holds these keys"},
        {8, true, "exclamationmark.triangle", true, "Another program or shortcut holds these keys"},
        {4, true, "exclamationmark.triangle", true, "Another program or shortcut holds these keys"},
        {4, false, "exclamationmark.triangle", true, "Hold-Menu", true},
        {5, false, "exclamationmark.triangle", true, "Modifier-only", true},
        {0, false, "checkmark.circle", false, "This multi-key", true},
    };
    // Each row checks the symbol, the warning flag and the text prefix. A held row outranks the
    // kind of preset. defaultHeld leaves the symbol and the prefix alone and only removes the
    // Ctrl-Alt-Space advice.
    for (const Row& row : rows) {
        // The trace only says held or free, so the preset is streamed after each expectation to
        // tell rows apart.
        SCOPED_TRACE(row.held ? "held" : "free");
        const SpeechHealthRows::Verdict verdict = SpeechHealthRows::shortcutVerdict(row.preset, row.held, row.defaultHeld);
        EXPECT_EQ(verdict.symbol, QLatin1String(row.symbol)) << row.preset;
        EXPECT_EQ(verdict.warning, row.warning) << row.preset;
        EXPECT_TRUE(verdict.text.startsWith(QLatin1String(row.begins))) << row.preset;
        // No verdict text names another operating system, for any preset or held state.
        EXPECT_FALSE(verdict.text.contains(QLatin1String("macOS"))) << row.preset;
        // Ctrl-Alt-Space is advised only where nothing holds it.
        EXPECT_EQ(verdict.text.contains(QLatin1String("use Ctrl-Alt-Space")) ||
                      verdict.text.contains(QLatin1String("Ctrl-Alt-Space is the safest")),
                  !row.held && !row.defaultHeld && row.preset >= 4 && row.preset <= 7)
            << row.preset << ": " << verdict.text.toStdString();
    }
}
