/*
 * Tests the cleanup preferences: how boolPreference reads stored and registered values, how
 * cleanupInstruction builds the cleanup prompt from the smart-mode flag and three preferences, and
 * how stripFillerSounds removes filler words and tidies the text. The fixture tests get a fresh
 * in-memory store each, so every test starts with no stored preferences. The stripFillerSounds
 * tests need no store because both switches are passed as arguments.
 */
#include "HistoryTestSupport.h"

#include "transcription/CleanupRules.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using CleanupRules = HistoryStoreTest;

const QString kVerbatim =
    u"Transcribe verbatim, including filler words and false starts. Do not rewrite what was said."_s;

// Any nonzero number reads as true and zero or false as false; a stored value that is not a number
// or bool reads as false rather than the fallback, and a registered default wins over the
// fallback.
TEST_F(CleanupRules, BoolPreferenceReadsStoredValuesAndDefaultsWhenAbsent) {
    EXPECT_TRUE(boolPreference(u"RemoveFillerWords"_s, true));
    EXPECT_FALSE(boolPreference(u"RemoveFillerWords"_s, false));
    store.set(u"RemoveFillerWords"_s, 0);
    EXPECT_FALSE(boolPreference(u"RemoveFillerWords"_s, true));
    store.set(u"RemoveFillerWords"_s, 2);
    EXPECT_TRUE(boolPreference(u"RemoveFillerWords"_s, false));
    store.set(u"RemoveFillerWords"_s, false);
    EXPECT_FALSE(boolPreference(u"RemoveFillerWords"_s, true));
    store.set(u"RemoveFillerWords"_s, QStringList{u"x"_s});  // any stored object counts as stored
    EXPECT_FALSE(boolPreference(u"RemoveFillerWords"_s, true));
    store.registerDefaults({{u"Registered"_s, false}});
    EXPECT_FALSE(boolPreference(u"Registered"_s, true));
}

// With nothing stored all three preferences read as on; each one then swaps only its own sentence,
// and passing false ignores them all and returns the verbatim instruction.
TEST_F(CleanupRules, InstructionFollowsModeAndPreferences) {
    EXPECT_EQ(cleanupInstruction(true),
              u"Preserve the speaker's meaning and wording. Add natural punctuation and capitalization. Remove filler "
              u"sounds such as um, uh, and ah, plus obvious abandoned false starts. Use short, readable paragraphs "
              u"where the topic changes."_s);
    store.set(u"AutomaticPunctuation"_s, false);
    EXPECT_EQ(cleanupInstruction(true),
              u"Preserve the speaker's meaning and wording. Do not add punctuation that was not explicitly spoken. "
              u"Remove filler sounds such as um, uh, and ah, plus obvious abandoned false starts. Use short, readable "
              u"paragraphs where the topic changes."_s);
    store.set(u"RemoveFillerWords"_s, false);
    store.set(u"FormatParagraphs"_s, 0);
    EXPECT_EQ(cleanupInstruction(true),
              u"Preserve the speaker's meaning and wording. Do not add punctuation that was not explicitly spoken. "
              u"Keep filler words and false starts. Return a single plain paragraph."_s);
    EXPECT_EQ(cleanupInstruction(false), kVerbatim);
    store.set(u"AutomaticPunctuation"_s, true);
    EXPECT_EQ(cleanupInstruction(false), kVerbatim);
}

// Fillers match as whole words in any case and in stretched forms such as umm, ahh, errm. What
// remains is collapsed to single spaces, loses spaces before commas and around line breaks, and
// has its first letter capitalised even after a digit, as in 3 Apples, while ß becomes SS. A
// trailing filler takes the final full stop with it, as in Okay hmm., and a trailing colon becomes
// a full stop. A Cyrillic filler is kept.
TEST(StripFillerSounds, SmartModeRemovesFillersAndTidiesWhatTheyLeave) {
    const std::pair<QString, QString> cases[] = {
        {u"Um, I think, uh, we should go."_s, u"I think, we should go."_s},
        {u"So, um, hmm."_s, u"So."_s},
        {u"Okay hmm."_s, u"Okay"_s},
        {u"umbrella"_s, u"Umbrella"_s},
        {u"the sum"_s, u"The sum"_s},
        {u"huh"_s, u"Huh"_s},
        {u"UMM, yes"_s, u"Yes"_s},
        {u"Ahh"_s, u""_s},
        {u"Hmm"_s, u""_s},
        {u"errm well erm"_s, u"Well"_s},
        {u"Hello , world"_s, u"Hello, world"_s},
        {u"a   b"_s, u"A b"_s},
        {u"one  \n  two"_s, u"One\ntwo"_s},
        {u"and then"_s, u"And then"_s},
        {u"3 apples"_s, u"3 Apples"_s},
        {u"42"_s, u"42"_s},
        {u"  list:  "_s, u"List."_s},
        {u"uh, ßtraße"_s, u"SStraße"_s},
        {u"um2 and 4um"_s, u"Um2 and 4um"_s},  // a filler touching a letter or digit stays
        {u"Привет, эм, uh, мир"_s, u"Привет, эм, мир"_s},
        {u"   "_s, u""_s},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(stripFillerSounds(input, true, true), expected) << input.toStdString();
}

// When either switch is false only surrounding whitespace is trimmed, so fillers and the inner
// space before a comma stay.
TEST(StripFillerSounds, OnlyTrimsOutsideSmartModeOrWithRemovalOff) {
    EXPECT_EQ(stripFillerSounds(u"  um hello  "_s, false, true), u"um hello"_s);
    EXPECT_EQ(stripFillerSounds(u"  um hello  "_s, true, false), u"um hello"_s);
    EXPECT_EQ(stripFillerSounds(u"\n a , b \n"_s, false, false), u"a , b"_s);
    EXPECT_TRUE(fillerWordExpression().isValid());
    // The expression is built once and the same object is returned on each call.
    EXPECT_EQ(&fillerWordExpression(), &fillerWordExpression());
}

}  // namespace
