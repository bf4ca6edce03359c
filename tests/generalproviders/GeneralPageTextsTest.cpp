// The General page's setting-dependent texts and the hotkey preset rows.
#include "hotkeys/SpeechHotkeyOption.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/preferences/GeneralPageTexts.h"

#include <QComboBox>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace GeneralPageTexts;

// Each preset's help line starts with its steps and the pasted phrase. When a note exists, it
// follows after one space and nothing else; without one, the line ends at the phrase.
TEST(GeneralPageTexts, HelpLinesEndWithTextIsPastedAndTheNote) {
    for (const SpeechHotkeyOption& option : SpeechHotkeyOption::all()) {
        SCOPED_TRACE(option.id);
        const QString line = speechHotkeyHelpLine(option);
        EXPECT_TRUE(line.startsWith(option.steps + QStringLiteral(" → text is pasted.")));
        if (option.note)
            EXPECT_EQ(line, option.steps + QStringLiteral(" → text is pasted. ") + *option.note);
        else
            EXPECT_TRUE(line.endsWith(QStringLiteral("→ text is pasted.")));
    }
    // Option 3's line ends with the default sentence, and an unknown id such as 42 must reproduce
    // that exact line.
    EXPECT_TRUE(speechHotkeyHelpLine(SpeechHotkeyOption::option(3)).endsWith(QStringLiteral(" again → text is pasted. This is the default.")));
    // An id outside the table shows the default preset's line.
    EXPECT_EQ(speechHotkeyHelpLine(SpeechHotkeyOption::option(42)), speechHotkeyHelpLine(SpeechHotkeyOption::option(3)));
}

TEST(GeneralPageTexts, PresetRowsCarryIdsAndHelpLinesWithoutSelectingOne) {
    QComboBox picker;
    // A leftover row checks that filling the picker replaces earlier contents instead of appending
    // to them.
    picker.addItem(QStringLiteral("stale"));
    int changes = 0;
    QObject::connect(&picker, &QComboBox::currentIndexChanged, [&] { ++changes; });
    speechHotkeyOptionRows(&picker);
    // Filling must emit no `currentIndexChanged`, so a page that fills its picker does not trigger
    // its own change handler.
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(picker.count(), 9);
    // -1 means no row is selected; the caller picks the row afterwards from the stored id.
    EXPECT_EQ(picker.currentIndex(), -1);
    for (int row = 0; row < 9; ++row) {
        const SpeechHotkeyOption& option = SpeechHotkeyOption::all()[size_t(row)];
        EXPECT_EQ(picker.itemText(row), option.title);
        EXPECT_EQ(picker.itemData(row).toInt(), option.id);
        EXPECT_EQ(picker.itemData(row, Qt::ToolTipRole).toString(), speechHotkeyHelpLine(option));
        // The row lookup is the inverse of the order in `all()`: the id shown at row r gives back
        // r.
        EXPECT_EQ(speechHotkeyRowOf(&picker, option.id), row);
    }
    // An id that no row carries gives -1, not a fallback row.
    EXPECT_EQ(speechHotkeyRowOf(&picker, 9), -1);
}

TEST(GeneralPageTexts, HoldAndDoubleTapExplanationsAndTheModifierOnlyNote) {
    const struct {
        qint64 preset;
        qint64 mode;
        qint64 custom;
        // A null pointer marks the cases where `hotkeyExplanation` must return no value.
        const char* explanationStart;  // nullptr: none
        bool note;
    } cases[] = {
        {0, 0, 0, nullptr, false},
        {3, 2, 0, nullptr, false},
        {4, 0, 0, "Hold the key to record.", true},
        {5, 2, 0, "Hold the key while speaking. Release it to paste the completed transcription", true},
        {6, 1, 0, "Hold the key while speaking. Release it to finish recognition", true},
        {6, 7, 0, "Hold the key to record.", true},
        {7, 0, 0, "Double-tap Alt to start recording", true},
        {8, 0, 8388608 | 262144, nullptr, true},
        {8, 0, 262144, nullptr, false},
        {8, 0, -1, nullptr, false},
        {42, 0, 8388608, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.preset) + "/" + std::to_string(c.mode));
        // Preset 6 gives different explanations for modes 1 and 7, so the mode matters there.
        // Presets 0, 3 and the unknown 42 give none.
        const std::optional<QString> text = hotkeyExplanation(c.preset, c.mode);
        if (c.explanationStart)
            EXPECT_TRUE(text && text->startsWith(QString::fromUtf8(c.explanationStart))) << qPrintable(text.value_or("none"));
        else
            EXPECT_FALSE(text);
        // The modifier-only note depends on the preset and the custom value. For preset 8, only
        // the first combined value shows it; the other value and -1 do not.
        EXPECT_EQ(showsModifierOnlyNote(c.preset, c.custom), c.note);
    }
    EXPECT_TRUE(
        hotkeyExplanation(5, 2)->endsWith(QStringLiteral("any live text that another dictation tool types.")));
    // The small print says only what holds in the session it is shown in.
    using Session = HotkeySession;
    for (Session session : {Session::grabsKeys, Session::desktopShortcuts, Session::desktopKeyBinding}) {
        SCOPED_TRACE(int(session));
        // In every session the note names Menu and never Fn. X11 appears only where keys are
        // grabbed, and "key binding" only in the desktop key-binding session.
        const QString note = modifierOnlyNote(session);
        EXPECT_TRUE(note.contains(QStringLiteral("Menu")));
        EXPECT_FALSE(note.contains(QStringLiteral("Fn")));
        EXPECT_EQ(note.contains(QStringLiteral("X11")), session == Session::grabsKeys) << note.toStdString();
        EXPECT_EQ(note.contains(QStringLiteral("key binding")), session == Session::desktopKeyBinding) << note.toStdString();
    }
}

TEST(GeneralPageTexts, ResultModesAndTheMenuKeyWarning) {
    EXPECT_EQ(resultModeLabel(0), QStringLiteral("Paste final"));
    EXPECT_EQ(resultModeLabel(1), QStringLiteral("Don't paste"));
    EXPECT_EQ(resultModeLabel(2), QStringLiteral("Preview + paste"));
    // Modes outside 0–2, here 9 and -1, fall back to mode 0's explanation.
    EXPECT_EQ(resultModeExplanation(9), resultModeExplanation(0));
    EXPECT_EQ(resultModeExplanation(-1), resultModeExplanation(0));
    EXPECT_TRUE(resultModeExplanation(1).startsWith(QStringLiteral("Do not paste a second block")));
    EXPECT_TRUE(functionKeyWarning(0).startsWith(QStringLiteral("Final only cannot prevent")));
    EXPECT_TRUE(functionKeyWarning(2).endsWith(QStringLiteral("so two copies will appear.")));
    EXPECT_TRUE(functionKeyWarning(1).contains(QStringLiteral("will not paste a second copy")));
    // The button is offered for modes 0 and 5 but not for 1 or 2.
    EXPECT_TRUE(functionKeyWarningOffersButton(0));
    EXPECT_TRUE(functionKeyWarningOffersButton(5));
    EXPECT_FALSE(functionKeyWarningOffersButton(1));
    EXPECT_FALSE(functionKeyWarningOffersButton(2));
    // Where another program or shortcut holds Ctrl+Alt+Space, neither the button nor the
    // warning sends the user there.
    EXPECT_FALSE(functionKeyWarningOffersButton(0, true));
    // Mode 0's text swaps the Ctrl–Alt–Space advice for turning off the other tool's shortcut,
    // while mode 2's text is the same with or without the flag.
    EXPECT_FALSE(functionKeyWarning(0, true).contains(QStringLiteral("Use Ctrl–Alt–Space")));
    EXPECT_TRUE(functionKeyWarning(0, true).contains(QStringLiteral("turn off that tool's Menu shortcut"),
                                                     Qt::CaseInsensitive));
    EXPECT_EQ(functionKeyWarning(2, true), functionKeyWarning(2));
    for (qint64 mode : {0, 1, 2}) {
        // No warning may name macOS or Fn, whatever the mode.
        EXPECT_FALSE(functionKeyWarning(mode).contains(QStringLiteral("macOS")));
        EXPECT_FALSE(functionKeyWarning(mode).contains(QStringLiteral("Fn")));
    }
}

// A Linux desktop has no dictation of its own: the texts about the result modes and the Menu
// key speak of another dictation tool, and only as a condition.
TEST(GeneralPageTexts, ResultModeTextsAssumeNoDictationOfTheSystem) {
    // Each alternative is a phrase that would presume a dictation built into the system; case is
    // ignored, so capitalised sentence starts match too.
    const QRegularExpression assumesOne(
        QStringLiteral(R"(the system's dictation|voice control|supplied by the system|the system is also typing|)"
                       R"(Two copies are expected|desktop's Menu dictation)"),
        QRegularExpression::CaseInsensitiveOption);
    // Covers every result-mode text the page can show. Dereferencing `hotkeyExplanation(5, 2)`
    // relies on the earlier test showing that it has a value.
    const QString texts[] = {*hotkeyExplanation(5, 2), resultModeExplanation(0), resultModeExplanation(1),
                             resultModeExplanation(2), dictationInfoNote(),     functionKeyWarning(0),
                             functionKeyWarning(1),    functionKeyWarning(2),    functionKeyWarning(0, true)};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(assumesOne.match(text).hasMatch());
    }
    EXPECT_EQ(dictationInfoNote(), QStringLiteral("This setting does not start or stop other dictation tools, which "
                                                  "may continue typing live into the current field."));
    EXPECT_TRUE(resultModeExplanation(0).contains(QStringLiteral("Any text already entered by another dictation tool")));
    EXPECT_TRUE(resultModeExplanation(2).contains(QStringLiteral("If another dictation tool is also typing live")));
    // Modes 1 and 2 open with a condition about another tool, not with a statement that one is
    // running.
    for (qint64 mode : {1, 2}) {
        EXPECT_TRUE(
            functionKeyWarning(mode).startsWith(QStringLiteral("If another dictation tool types live through Menu, ")));
    }
    EXPECT_TRUE(functionKeyWarning(0).contains(QStringLiteral("turn off that tool's Menu shortcut")));
}

// Only mode 1 has rows of its own. Mode 2 with pasting and clipboard gets the same start as mode
// 0, and the remaining rows cover each other pasting and clipboard combination.
TEST(GeneralPageTexts, FeedbackExplanationFollowsTheFirstMatchingRow) {
    const struct {
        qint64 mode;
        bool autoPaste;
        bool clipboard;
        const char* start;
    } cases[] = {
        {1, true, true, "Live mode does not paste a second finished copy. The finished transcription is kept"},
        {1, true, false, "Live mode does not paste a second finished copy. The result is saved"},
        {1, false, true, "The finished transcription replaces the current clipboard"},
        {1, false, false, "The result is saved to History without changing or pasting"},
        {0, true, true, "The finished transcription is pasted and kept"},
        {2, true, true, "The finished transcription is pasted and kept"},
        {0, false, true, "The finished transcription replaces"},
        {0, true, false, "Pathwell uses the clipboard briefly"},
        {0, false, false, "The result is saved to History without changing or pasting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Only the start of each text is compared, so wording after the prefix can change without
        // failing this test.
        EXPECT_TRUE(feedbackExplanation(c.mode, c.autoPaste, c.clipboard).startsWith(QString::fromUtf8(c.start)));
    }
}

}  // namespace
