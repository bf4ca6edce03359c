// The preset table, the Carbon modifier conversion and how a combination is written.
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include <gtest/gtest.h>

namespace {
// Ids 0 to 8 map to themselves, and any id outside that range, negative or large, falls back to
// preset 3, the default.
TEST(SpeechHotkeyOptionTest, LooksUpPresetsAndFallsBackToTheDefault) {
    ASSERT_EQ(SpeechHotkeyOption::all().size(), 9u);
    for (int id = 0; id < 9; ++id) EXPECT_EQ(SpeechHotkeyOption::option(id).id, id);
    for (int id : {9, -1, 1000}) EXPECT_EQ(SpeechHotkeyOption::option(id).id, 3) << id;
    const SpeechHotkeyOption& fallback = SpeechHotkeyOption::option(42);
    EXPECT_EQ(fallback.title, QStringLiteral("Ctrl + Alt + Space — Press to Start/Stop"));
    EXPECT_EQ(fallback.note, QStringLiteral("This is the default."));
    EXPECT_EQ(SpeechHotkeyOption::option(7).title, QString::fromUtf8("Alt \u2014 Double-Tap to Start/Stop"));
    EXPECT_EQ(SpeechHotkeyOption::option(4).steps, QString::fromUtf8("Hold Menu \u2192 talk while holding \u2192 release Menu"));
    // Preset 0 carries no note at all, not an empty one.
    EXPECT_FALSE(SpeechHotkeyOption::option(0).note.has_value());
}

// From the cases, control gives 0x1000, option 0x800, shift 0x200 and command 0x100, while
// function and capsLock add nothing. All five flags therefore give 0x1000 + 0x800 + 0x200 + 0x100
// = 0x1B00.
TEST(SpeechHotkeyOptionTest, ConvertsModifierFlagsToCarbonMasks) {
    struct Case {
        quint64 flags;
        quint32 mask;
    } cases[] = {
        {ModifierFlag::control | ModifierFlag::option, 0x1800},
        {ModifierFlag::option | ModifierFlag::command, 0x900},
        {ModifierFlag::function, 0},
        {ModifierFlag::shift | ModifierFlag::capsLock, 0x200},
        {ModifierFlag::command | ModifierFlag::shift | ModifierFlag::option | ModifierFlag::control |
             ModifierFlag::function,
         0x1B00},
    };
    for (const Case& c : cases) EXPECT_EQ(HotkeyManager::carbonModifiers(c.flags), c.mask) << std::hex << c.flags;
}

// Function is written first as "Menu", and Ctrl comes before Shift, which comes before Super,
// whatever order the flags are set in. Keys with no printable characters take names from their
// code, such as F5, and an unnamed code is written as "Key 123".
TEST(SpeechHotkeyOptionTest, WritesCombinationsInTheFixedOrder) {
    struct Case {
        quint16 keyCode;
        quint64 flags;
        QString characters;
        const char* text;
    } cases[] = {
        {40, ModifierFlag::control | ModifierFlag::option, QStringLiteral("k"), "Ctrl + Alt + K"},
        {96, ModifierFlag::function | ModifierFlag::shift, QString(), "Menu + Shift + F5"},
        {49, ModifierFlag::command, QStringLiteral(" "), "Super + Space"},
        {53, ModifierFlag::control, QStringLiteral("\x1b"), "Ctrl + Escape"},
        {24, ModifierFlag::command | ModifierFlag::shift | ModifierFlag::control, QStringLiteral("="),
         "Ctrl + Shift + Super + ="},
        {123, ModifierFlag::option, QString(), "Alt + Key 123"},
        {7, ModifierFlag::option, QStringLiteral(""), "Alt + "},
    };
    for (const Case& c : cases) {
        KeyEvent event;
        event.keyCode = c.keyCode;
        event.modifierFlags = c.flags;
        event.charactersIgnoringModifiers = c.characters;
        // Only the key code, the flags and the unmodified characters are filled in, so the text
        // depends on nothing else in the event.
        EXPECT_EQ(CustomSpeechHotkeyRecorder::shortcutDisplayText(event).toStdString(), c.text);
    }
}

// With nothing stored, a placeholder is returned; once a value is set, it comes back exactly as
// written.
TEST(SpeechHotkeyOptionTest, StoredDisplayDefaultsToNotRecorded) {
    Defaults store;
    Defaults::setStandardForTesting(&store);
    EXPECT_EQ(CustomSpeechHotkeyRecorder::storedDisplay(), QStringLiteral("Not recorded yet"));
    store.set(QStringLiteral("CustomSpeechHotkeyDisplay"), QStringLiteral("Control + K"));
    EXPECT_EQ(CustomSpeechHotkeyRecorder::storedDisplay(), QStringLiteral("Control + K"));
    Defaults::setStandardForTesting(nullptr);
}
}  // namespace
