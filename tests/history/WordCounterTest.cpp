#include "transcription/WordCounter.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(WordCounter, CountsRunsBetweenUnicodeWhiteSpaceByCharacter) {
    const std::pair<QString, qint64> cases[] = {
        {u""_s, 0},
        {u" \t\n\r\n  "_s, 0},
        {u"Hello, world!"_s, 2},
        {u"rock-and-roll"_s, 1},
        {u" a  b "_s, 2},
        {u"one\u00A0two"_s, 2},           // no-break space separates
        {u"one\u3000two"_s, 2},           // ideographic space
        {u"one\u200Btwo"_s, 1},           // zero-width space does not
        {u"one\u202Ftwo\u205Fthree"_s, 3},
        {u"one\u1680two\u2007three"_s, 3},
        {u"one\u2028two\u2029three\u0085four"_s, 4},
        {u"one\vtwo\ffour"_s, 3},
        {u"one\r\ntwo"_s, 2},             // CR LF is one character and one separator
        {u"\r\n\r\n"_s, 0},
        {u"我们今天去公园散步"_s, 1},
        {u"今日は 良い天気"_s, 2},
        {u"e\u0301 \u0301x"_s, 2},        // a combining mark belongs to its character
        {u"👍🏽 ok 🇩🇪"_s, 3},
        {u"3 - 4"_s, 3},
        {u"\u00A0\u2000\u200A"_s, 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(countWords(text), expected) << text.toStdString();
}

// A space followed by a combining mark is one character whose first scalar is the
// space: it separates, and the mark does not start a word of its own.
TEST(WordCounter, ClusterStartingWithASpaceSeparates) {
    EXPECT_EQ(countWords(u"a \u0301b"_s), 2);
    EXPECT_EQ(countWords(u" \u0301"_s), 0);
}

}  // namespace
