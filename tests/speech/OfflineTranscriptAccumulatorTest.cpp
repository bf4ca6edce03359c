/*
 * Tests the transcript accumulator used for offline recognition at two levels. The first is its
 * static text merge and the helpers the merge rests on. The second is the stateful sequence in
 * which partial results go through update and a final result, or none, ends it through finish or
 * finishWithoutFinal. Most tests are tables run under SCOPED_TRACE, so a failure names its row.
 * The run helper replays steps as a recognizer would, holding the accumulator's lock for each
 * update. A seeded random test checks replaceMatchingWindow against everyWindowCompared, a
 * reference that tries every window length and start.
 */
#include "engines/local/OfflineTranscriptAccumulator.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using Accumulator = OfflineTranscriptAccumulator;

// Builds distinct words starting at w<from>; for example numbered(2, 3) gives w2 w3 w4. Because no
// word repeats, an overlap or a matching window can sit in one place only.
QStringList numbered(int from, int count) {
    QStringList words;
    for (int i = from; i < from + count; ++i) words.append(QStringLiteral("w%1").arg(i));
    return words;
}

// Joins with single spaces, the spacing the merge itself produces, so expected strings in the
// tables compare as equal.
QString text(const QStringList& words) { return words.join(QLatin1Char(' ')); }

// Each row hits one rule of mergeTranscript. In the containment rows the comparison ignores case
// and punctuation ("how are you" is found in "How are you?"), yet the longer text comes back as
// written. In the overlap rows "meet at noon" ends one side and starts the other, so only
// "tomorrow" is added. Words are rejoined with single spaces but keep their case and punctuation.
TEST(OfflineTranscriptAccumulatorMerge, FollowsTheFirstRuleThatApplies) {
    const QString twelve = text(numbered(0, 12));
    const struct {
        const char* name;
        QString existing, incoming, expected;
    } cases[] = {
        {"empty existing", "", "a b", "a b"},
        {"empty incoming", "a b", "", "a b"},
        {"incoming contained once normalized", "Hello, world. How are you?", "how are you", "Hello, world. How are you?"},
        {"existing contained in incoming", "how are you", "Hello, world. How are you?", "Hello, world. How are you?"},
        {"overlap of three words", "we will meet at noon", "meet at noon tomorrow", "we will meet at noon tomorrow"},
        {"overlap keeps words as written", "Call  me AT noon,", "noon tomorrow!", "Call me AT noon, tomorrow!"},
        {"nothing in common", "one two", "three four", "one two three four"},
        // Eight words that match a window of the existing text with one difference replace it.
        {"incoming replaces a close window", text(numbered(0, 12)),
         "w2 w3 w4 X w6 w7 w8 w9", "w0 w1 w2 w3 w4 X w6 w7 w8 w9 w10 w11"},
        // The existing text matches a window of the incoming one: the incoming text wins whole.
        {"existing matches a window of incoming", "w2 w3 w4 X w6 w7 w8 w9", twelve, twelve},
        {"canonically equivalent words are equal", QString::fromUtf8("un caf\u00e9 noir"),
         QString::fromUtf8("cafe\u0301 noir"), QString::fromUtf8("un caf\u00e9 noir")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Accumulator::mergeTranscript(c.existing, c.incoming), c.expected);
    }
}

// Works like numbered but with a chosen prefix, so word lists built with different prefixes share
// no word.
QStringList prefixed(const char* prefix, int count) {
    QStringList words;
    for (int i = 0; i < count; ++i) words.append(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i));
    return words;
}

TEST(OfflineTranscriptAccumulatorMerge, LooksForOverlapsOfAtMostSixteenWords) {
    // Twenty words on each side besides the overlap keep every window too far to match.
    const QStringList before = prefixed("p", 20), after = prefixed("q", 20);
    // sixteen and seventeen both start at s0, so the two checks differ only in the length of the
    // shared run.
    const QStringList sixteen = prefixed("s", 16), seventeen = prefixed("s", 17);
    // At 16 words the shared run s0..s15 is found and kept once, between the p words and the q
    // words.
    EXPECT_EQ(Accumulator::mergeTranscript(text(before + sixteen), text(sixteen + after)),
              text(before + sixteen + after));
    // An overlap of 17 words is not found: the texts are joined whole.
    EXPECT_EQ(Accumulator::mergeTranscript(text(before + seventeen), text(seventeen + after)),
              text(before + seventeen) + " " + text(seventeen + after));
}

TEST(OfflineTranscriptAccumulatorMerge, HelpersFollowTheirDefinitions) {
    // Splitting uses any whitespace, including the em space U+2003, and drops the empty pieces
    // left by leading, trailing and repeated separators.
    EXPECT_EQ(Accumulator::words(QString::fromUtf8(" a\tb\n\u2003c  ")), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(Accumulator::words(QStringLiteral(" \n\t")).isEmpty());
    // Normalizing lowercases the word and strips punctuation at both ends, guillemets included. A
    // word made only of punctuation becomes empty, while an inner apostrophe stays.
    EXPECT_EQ(Accumulator::normalizedWord(QString::fromUtf8("\u00abHello\u00bb,")), QStringLiteral("hello"));
    EXPECT_EQ(Accumulator::normalizedWord(QStringLiteral("...")), QString());
    EXPECT_EQ(Accumulator::normalizedWord(QStringLiteral("don't")), QStringLiteral("don't"));
    // Grapheme clusters, not code units: "e" + combining acute is one character.
    EXPECT_EQ(Accumulator::characterCount(QString::fromUtf8("cafe\u0301")), 4);
    EXPECT_EQ(Accumulator::characterCount(QString::fromUtf8("\U0001F44D\U0001F3FD")), 1);

    // containsWordRun asks whether the first list occurs as a contiguous run in the second. An
    // empty run is not found, nor is a run longer than the text, nor "a c", which are not adjacent
    // in "a b c".
    EXPECT_FALSE(Accumulator::containsWordRun({}, {"a"}));
    EXPECT_FALSE(Accumulator::containsWordRun({"a", "b"}, {"a"}));
    EXPECT_TRUE(Accumulator::containsWordRun({"b", "c"}, {"a", "b", "c"}));
    EXPECT_FALSE(Accumulator::containsWordRun({"a", "c"}, {"a", "b", "c"}));

    EXPECT_EQ(Accumulator::wordEditDistance({}, {"a", "b"}), 2);
    EXPECT_EQ(Accumulator::wordEditDistance({"a", "b", "c"}, {}), 3);
    // Worked trace: a matches a, b becomes x (one substitution), c matches c, and d is inserted,
    // giving 2.
    EXPECT_EQ(Accumulator::wordEditDistance({"a", "b", "c"}, {"a", "x", "c", "d"}), 2);
    // Words compare under canonical equivalence, so precomposed é and e plus combining acute are
    // at distance 0.
    EXPECT_EQ(Accumulator::wordEditDistance({QString::fromUtf8("\u00e9")}, {QString::fromUtf8("e\u0301")}), 0);
}

// The bounds exercised here follow everyWindowCompared below. Window lengths run from max(n, 10) -
// 2 to min(n + 2, m), and the allowed distance is max(1, int(0.2 * max(n, length))). For 8 words
// against 8 that gives the single length 8 with distance 1 allowed. For 8 against 30 it gives
// lengths 8 to 10, allowing 1, 1 and 2.
TEST(OfflineTranscriptAccumulatorMerge, MatchingWindowLengthsAndAllowedDistances) {
    const QStringList eight = numbered(0, 8);
    // 8 against 8: only windows of length 8, one difference allowed.
    QStringList oneOff = eight;
    oneOff[3] = "X";
    // oneOff differs from the only window, the whole target, in one word, so the whole target is
    // replaced by oneOff.
    EXPECT_EQ(Accumulator::replaceMatchingWindow(oneOff, oneOff, eight, eight), oneOff);
    QStringList twoOff = oneOff;
    twoOff[5] = "Y";
    // A second difference makes the distance 2, above the one allowed.
    EXPECT_FALSE(Accumulator::replaceMatchingWindow(twoOff, twoOff, eight, eight).has_value());

    // 8 against 30: windows of 8 and 9 allow one difference, 10 allows two.
    const QStringList thirty = numbered(0, 30);
    const QStringList replacement{"w10", "w11", "A", "w13", "w14", "B", "w16", "w17"};
    // Two substitutions in a window of 8 are too many; a window of 10 (w10..w19) would
    // need 4 edits. Nothing fits.
    EXPECT_FALSE(Accumulator::replaceMatchingWindow(replacement, replacement, thirty, thirty).has_value());
    // Eight words that equal w10..w19 with w12 and w15 dropped: a window of 10 at distance 2.
    const QStringList dropped{"w10", "w11", "w13", "w14", "w16", "w17", "w18", "w19"};
    const auto spliced = Accumulator::replaceMatchingWindow(dropped, dropped, thirty, thirty);
    ASSERT_TRUE(spliced.has_value());
    // The window w10..w19 is cut out, and the target words before and after it keep their places.
    EXPECT_EQ(*spliced, numbered(0, 10) + dropped + numbered(20, 10));

    // Fewer than 8 words on either side: no window.
    EXPECT_FALSE(Accumulator::replaceMatchingWindow(numbered(0, 7), numbered(0, 7), thirty, thirty).has_value());
    EXPECT_FALSE(Accumulator::replaceMatchingWindow(eight, eight, numbered(0, 7), numbered(0, 7)).has_value());

    // Ties keep the first window found: the shorter length, then the earlier start.
    const QStringList repeated = eight + eight;
    // oneOff is at distance 1 from both copies of w0..w7, at start 0 and at start 8. The strict
    // comparison keeps start 0, so the second copy of eight survives.
    const auto first = Accumulator::replaceMatchingWindow(oneOff, oneOff, repeated, repeated);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, oneOff + eight);
}

// One step of a recognition: a partial or final result with its times.
struct Step {
    QString text;
    // Times of the result, in seconds. The row "no gap without times" shows that a step lacking
    // them, followed by one at 9 s, opens no new segment.
    std::optional<double> start, end;
    bool isFinal = false;
};

struct Outcome {
    QString transcript;
    // Holds the second value of finish's pair; run reports false whenever no final step is
    // reached.
    bool clean = false;
};

// Replays steps on one fresh accumulator. A final step ends the replay through finish, and any
// steps after it are ignored; without one, finishWithoutFinal ends it. "<nothing>" marks an empty
// result from either call.
Outcome run(const std::vector<Step>& steps) {
    Accumulator accumulator;
    for (const Step& step : steps) {
        if (step.isFinal) {
            const auto result = accumulator.finish(step.text, step.start, step.end);
            if (!result) return {"<nothing>", false};
            return {result->first, result->second};
        }
        // Every test here calls update only while holding accumulator.lock, and checks completed
        // under the same lock; finish and finishWithoutFinal are called without it.
        QMutexLocker locker(&accumulator.lock);
        if (!accumulator.completed()) accumulator.update(step.text, step.start, step.end);
    }
    const auto result = accumulator.finishWithoutFinal();
    return {result.value_or("<nothing>"), false};
}

// In "a gap starts a new segment" the second step starts at 3 s, 1 s after the first ended, so
// "one two three" is committed and the final replaces only the active "four five". In "no gap
// within 0.25 s" the gap is only 0.2 s, so "four five" is a revision of the same segment and,
// being shorter, loses. In "characters are graphemes" the first text has 11 characters and the
// second 12, so the second replaces it.
TEST(OfflineTranscriptAccumulatorSequence, KeepsTheBestTextAndMergesSegments) {
    // In the fragment rows, a 3-word final after a 12-word partial is merged through its overlap
    // w10 w11 into w0..w12 and reported not clean. By contrast, 6 words after 12, or 3 after 9,
    // replace the text and are clean.
    const QString twelve = text(numbered(0, 12));
    const QString nine = text(numbered(0, 9));
    const struct {
        const char* name;
        std::vector<Step> steps;
        QString transcript;
        bool clean;
    } cases[] = {
        {"a shorter revision never replaces a longer one",
         {{"hello", 0, 0.5}, {"hello world", 0, 1}, {"hello", 0, 0.5}}, "hello world", false},
        {"same words, fewer characters keeps the current text",
         {{"hello world", 0, 1}, {"hello word", 0, 1}}, "hello world", false},
        {"more characters replaces", {{"hello world", 0, 1}, {"hello worlds", 0, 1}}, "hello worlds", false},
        // Counted in graphemes: "wo\u0308rld" has 11 code units after "hello " but 5 characters.
        {"characters are graphemes", {{QString::fromUtf8("hello wo\u0308rld"), 0, 1}, {"hello worlds", 0, 1}},
         "hello worlds", false},
        {"a gap starts a new segment",
         {{"one two three", 0, 2}, {"four five", 3, 4}, {"four five six", 3, 5, true}}, "one two three four five six",
         false},
        {"no gap within 0.25 s", {{"one two three", 0, 2}, {"four five", 2.2, 3}}, "one two three", false},
        {"no gap without times", {{"one two three", std::nullopt, std::nullopt}, {"four five", 9, 10}},
         "one two three", false},
        {"final replaces the active text", {{"hello wold", 0, 1}, {"Hello world.", 0, 1, true}}, "Hello world.", true},
        {"short final after a long partial is a fragment",
         {{twelve, 0, 6}, {"w10 w11 w12", 0, 6, true}}, text(numbered(0, 13)), false},
        {"six final words after twelve replace", {{twelve, 0, 6}, {text(numbered(20, 6)), 0, 6, true}},
         text(numbered(20, 6)), true},
        {"three final words after nine replace", {{nine, 0, 6}, {"a b c", 0, 6, true}}, "a b c", true},
        {"empty final keeps only committed text",
         {{"one two", 0, 1}, {"three", 2, 3}, {"", std::nullopt, std::nullopt, true}}, "one two", false},
        {"empty final without text", {{"", std::nullopt, std::nullopt, true}}, "", true},
        {"ending without a final merges what there is", {{"one two", 0, 1}, {"three four", 2, 3}},
         "one two three four", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.steps);
        EXPECT_EQ(outcome.transcript, c.transcript);
        EXPECT_EQ(outcome.clean, c.clean);
    }
}

TEST(OfflineTranscriptAccumulatorSequence, HandsOutOneTranscriptOnly) {
    // Runs once ending through finishWithoutFinal, which returns the active "hello", and once
    // through finish. Afterwards both ways return nothing.
    for (int firstIsFinal = 0; firstIsFinal < 2; ++firstIsFinal) {
        Accumulator accumulator;
        {
            QMutexLocker locker(&accumulator.lock);
            accumulator.update("hello", 0, 1);
        }
        if (firstIsFinal) EXPECT_TRUE(accumulator.finish("hello there", 0, 1).has_value());
        else EXPECT_EQ(accumulator.finishWithoutFinal(), QStringLiteral("hello"));
        EXPECT_TRUE(accumulator.completed());
        EXPECT_FALSE(accumulator.finish("again", 0, 1).has_value());
        EXPECT_FALSE(accumulator.finishWithoutFinal().has_value());
    }
}

TEST(OfflineTranscriptAccumulatorSequence, CommitKeepsTheResetFlagAndClearsTheSegment) {
    Accumulator accumulator;
    QMutexLocker locker(&accumulator.lock);
    accumulator.update("one two", 0, 1);
    // "three" starts at 5 s, 4 s after "one two" ended, so it opens a new segment: "one two" is
    // committed and the reset is recorded.
    accumulator.update("three", 5, 6);
    EXPECT_TRUE(accumulator.observedTimelineReset());
    EXPECT_EQ(accumulator.committedText(), QStringLiteral("one two"));
    // commitActive merges the active text into the committed one and empties the segment, but
    // leaves the reset flag set.
    accumulator.commitActive();
    EXPECT_EQ(accumulator.committedText(), QStringLiteral("one two three"));
    EXPECT_TRUE(accumulator.activeText().isEmpty());
    EXPECT_TRUE(accumulator.observedTimelineReset());
}

}  // namespace

namespace {
// The matching window found by comparing the replacement with every window in full.
std::optional<QStringList> everyWindowCompared(const QStringList& replacement, const QStringList& target) {
    // Both sides are normalized first; the splice at the end still uses the replacement as
    // written.
    const QStringList r = [&] {
        QStringList n;
        for (const QString& w : replacement) n.append(OfflineTranscriptAccumulator::normalizedWord(w));
        return n;
    }();
    QStringList t;
    for (const QString& w : target) t.append(OfflineTranscriptAccumulator::normalizedWord(w));
    const qsizetype n = r.size(), m = t.size();
    // Fewer than 8 words on either side never match, the same bound the window-length test checks.
    if (n < 8 || m < 8) return std::nullopt;
    // Worked bounds: n = 8 and m = 30 give lengths 8 to 10, and n = 20 and m = 30 give 18 to 22.
    const qsizetype shortest = std::max<qsizetype>(n, 10) - 2, longest = std::min<qsizetype>(n + 2, m);
    std::optional<int> best;
    qsizetype bestStart = 0, bestLength = 0;
    for (qsizetype length = shortest; length <= longest; ++length) {
        // At least one edit is always allowed; beyond that, a fifth of the longer side, truncated.
        // So n = 8 against a window of 10 allows 2, and against a window of 9 allows 1.
        const int allowed = std::max(1, int(0.2 * double(std::max(n, length))));
        for (qsizetype start = 0; start + length <= m; ++start) {
            const int distance = OfflineTranscriptAccumulator::wordEditDistance(r, t.mid(start, length));
            // Strict less-than keeps the first window reached at the best distance. Because
            // lengths form the outer loop, that is the shortest length and then the earliest
            // start.
            if (distance <= allowed && (!best || distance < *best)) {
                best = distance;
                bestStart = start;
                bestLength = length;
            }
        }
    }
    if (!best) return std::nullopt;
    // Returns the target words before the window, then the replacement, then the target words
    // after it.
    return target.mid(0, bestStart) + replacement + target.mid(bestStart + bestLength);
}
}  // namespace

// The window search skips windows that cannot match and stops comparing once a window is
// out of reach; it must still find exactly the window a full comparison finds.
TEST(OfflineTranscriptAccumulatorMerge, FastWindowSearchFindsWhatAFullComparisonFinds) {
    // A fixed seed makes the 400 rounds the same on every run.
    std::mt19937 random(7);
    // "a." normalizes to the same word as "a", "G," is cased and punctuated, and "b" appears
    // twice. Equal words therefore arrive in different spellings, so the search must compare
    // normalized words.
    const QStringList pool{"a", "b", "c", "d", "e", "f", "G,", "h", "a.", "b"};
    auto words = [&](int count) {
        QStringList result;
        for (int i = 0; i < count; ++i) result.append(pool[qsizetype(random() % pool.size())]);
        return result;
    };
    for (int round = 0; round < 400; ++round) {
        const QStringList target = words(8 + int(random() % 60));
        QStringList replacement;
        // Even rounds with a long enough target take a slice of 8 to 17 words from it and apply up
        // to three random substitutions or deletions, so a close window often exists.
        if (round % 2 == 0 && target.size() > 12) {  // a revision of part of the target
            const qsizetype start = qsizetype(random() % (target.size() - 10));
            replacement = target.mid(start, 8 + qsizetype(random() % 10));
            for (int edits = int(random() % 4); edits > 0; --edits) {
                const qsizetype at = qsizetype(random() % replacement.size());
                if (random() % 2) replacement[at] = pool[qsizetype(random() % pool.size())];
                else replacement.removeAt(at);
            }
        } else {
            // Other rounds use 8 to 23 unrelated random words.
            replacement = words(8 + int(random() % 16));
        }
        SCOPED_TRACE(round);
        QStringList rn, tn;
        for (const QString& w : replacement) rn.append(OfflineTranscriptAccumulator::normalizedWord(w));
        for (const QString& w : target) tn.append(OfflineTranscriptAccumulator::normalizedWord(w));
        // replaceMatchingWindow takes each list together with its normalized form, computed here
        // the same way as in the reference.
        EXPECT_EQ(OfflineTranscriptAccumulator::replaceMatchingWindow(replacement, rn, target, tn),
                  everyWindowCompared(replacement, target));
    }
}
