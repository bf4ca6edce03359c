// Speech evidence, the word-timing test, segment assembly and sound-label removal, on the
// worked examples these routines were tuned against.
#include "engines/local/LocalWhisperClient.h"

#include <gtest/gtest.h>

namespace {
using Client = LocalWhisperClient;

// Windows of 1 600 samples, each a constant level (a constant signal's RMS is its value).
std::vector<float> levels(const std::vector<std::pair<int, float>>& runs) {
    std::vector<float> samples;
    // Each run appends windows × 1 600 copies of its level, so {{10, 0.001f}, {10, 0.1f}} gives 32
    // 000 samples; the cases below treat ten windows as one second, so one window is 0.1 s.
    for (const auto& [windows, level] : runs) samples.insert(samples.end(), size_t(windows) * 1600, level);
    return samples;
}

TEST(LocalWhisperEvidence, MeasuresAndTrimsShortRecordings) {
    // An empty recording yields no measurement at all, while a single silent window still yields
    // one with every figure at zero.
    EXPECT_FALSE(Client::measureSpeechEvidence({}).has_value());

    const std::vector<float> silence(1600, 0.0f);
    auto e = Client::measureSpeechEvidence(silence);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->peakRMS, 0.0f);
    EXPECT_EQ(e->contrast, 0.0f);
    EXPECT_EQ(e->activeWindowCount, 0);
    EXPECT_FALSE(e->hasSpeechEvidence);
    // The returned samples point into the caller's vector rather than into a copy, so the input
    // must outlive the result; pointer and size equality are how these cases tell that nothing was
    // trimmed.
    EXPECT_EQ(e->samples.data(), silence.data());
    EXPECT_EQ(e->samples.size(), silence.size());

    // When every window has the same level the contrast is 0, so a steady 0.01 hiss never counts
    // as speech, however long it lasts.
    const std::vector<float> hiss = levels({{30, 0.01f}});
    e = Client::measureSpeechEvidence(hiss);
    EXPECT_NEAR(e->peakRMS, 0.01f, 1e-6f);
    EXPECT_EQ(e->contrast, 0.0f);
    EXPECT_FALSE(e->hasSpeechEvidence);
    EXPECT_EQ(e->samples.size(), hiss.size());

    // 1 s quiet, 1 s speech, 3 s quiet: windows 5 to 24 are kept.
    const std::vector<float> spoken = levels({{10, 0.001f}, {10, 0.1f}, {30, 0.001f}});
    // Speech fills windows 10 to 19, and a margin of five windows on each side keeps windows 5 to
    // 24: 20 × 1 600 = 32 000 samples, starting at sample 5 × 1 600 = 8 000.
    e = Client::measureSpeechEvidence(spoken);
    EXPECT_TRUE(e->hasSpeechEvidence);
    EXPECT_EQ(e->activeWindowCount, 10);
    EXPECT_EQ(e->samples.data(), spoken.data() + 8000);
    EXPECT_EQ(e->samples.size(), 32000u);

    // The same in 9 s: longer than 8 s, nothing is cut.
    const std::vector<float> longer = levels({{10, 0.001f}, {10, 0.1f}, {70, 0.001f}});
    // 90 windows make 9 s, so the same speech pattern is still measured but the whole input comes
    // back.
    e = Client::measureSpeechEvidence(longer);
    EXPECT_TRUE(e->hasSpeechEvidence);
    EXPECT_EQ(e->samples.size(), longer.size());

    // 1 601 samples: two windows, the second of one sample.
    std::vector<float> twoWindows(1601, 0.001f);
    // The trailing window holds a single sample of 0.5, so its RMS is 0.5; it becomes the peak and
    // the only active window despite its length.
    twoWindows.back() = 0.5f;
    e = Client::measureSpeechEvidence(twoWindows);
    EXPECT_FLOAT_EQ(e->peakRMS, 0.5f);
    EXPECT_EQ(e->activeWindowCount, 1);

    // Loud from the first five windows to the last five: the input itself comes back.
    const std::vector<float> loudEdges = levels({{2, 0.001f}, {6, 0.2f}, {2, 0.001f}});
    // Active windows are 2 to 7, and a five-window margin would reach −3 and 12; these clamp to 0
    // and 10, so the view starts at the input's first sample and covers all of it.
    e = Client::measureSpeechEvidence(loudEdges);
    EXPECT_EQ(e->samples.data(), loudEdges.data());
    EXPECT_EQ(e->samples.size(), loudEdges.size());

    // Barely above zero: never evidence, never cut.
    const std::vector<float> faint = levels({{10, 0.0f}, {2, 0.000015f}, {10, 0.0f}});
    // The two nonzero windows sit against exact silence and are still too faint to count as
    // active, and with no active window nothing is trimmed.
    e = Client::measureSpeechEvidence(faint);
    EXPECT_FALSE(e->hasSpeechEvidence);
    EXPECT_EQ(e->activeWindowCount, 0);
    EXPECT_EQ(e->samples.size(), faint.size());
}

// Builds a segment with the given span and text, plus one timing per tuple, read as word text,
// start, end and probability.
WhisperSegment withWords(std::vector<std::tuple<const char*, float, float, float>> words, float start = 0.0f,
                         float end = 1.0f, const char* text = " words") {
    WhisperSegment segment;
    segment.text = QString::fromUtf8(text);
    segment.start = start;
    segment.end = end;
    std::vector<WhisperWordTiming> timings;
    for (const auto& [word, wordStart, wordEnd, probability] : words) {
        timings.push_back({QString::fromUtf8(word), wordStart, wordEnd, probability});
    }
    segment.words = timings;
    return segment;
}

TEST(LocalWhisperEvidence, WordTimings) {
    WhisperSegment none;
    none.text = QStringLiteral(" hi");
    // A segment without word timings is never flagged.
    EXPECT_FALSE(Client::evaluateWordTimings(none));
    // Words made only of punctuation are not flagged either, however short and improbable they
    // are.
    EXPECT_FALSE(Client::evaluateWordTimings(withWords({{",", 0, 0.01f, 0.01f}, {" .", 0, 0.01f, 0.01f}})));
    EXPECT_TRUE(Client::evaluateWordTimings(withWords({{" hi", 0, 0.3f, 0.1f}})));
    EXPECT_TRUE(Client::evaluateWordTimings(withWords({{" hi", 0, 0.3f, 0.1f}, {" yo", 0.3f, 0.6f, 0.1f}})));
    // One confident word beside a doubtful one is enough to clear the pair; compare the line
    // above, where both are doubtful.
    EXPECT_FALSE(Client::evaluateWordTimings(withWords({{" hi", 0, 0.3f, 0.1f}, {" yo", 0.3f, 0.6f, 0.9f}})));
    std::vector<std::tuple<const char*, float, float, float>> ten(8, {" ok", 0.0f, 0.3f, 0.9f});
    ten.push_back({" no", 0.0f, 0.3f, 0.01f});
    ten.push_back({" no", 0.0f, 0.3f, 0.01f});
    // Eight confident words outweigh two doubtful ones.
    EXPECT_FALSE(Client::evaluateWordTimings(withWords(ten)));
    // 0.033 s adds 1.5, 3.5 s adds 1.5: three points.
    EXPECT_TRUE(Client::evaluateWordTimings(
        withWords({{" a", 0, 0.033f, 0.9f}, {" b", 0, 3.5f, 0.9f}, {" c", 0, 0.3f, 0.9f}, {" d", 0, 0.3f, 0.9f}})));
    // Probabilities of exactly zero do not flag the segment.
    EXPECT_FALSE(Client::evaluateWordTimings(withWords({{" a", 0, 0.3f, 0.0f}, {" b", 0, 0.3f, 0.0f}})));
}

TEST(LocalWhisperEvidence, SegmentAssembly) {
    const QString fallback = QStringLiteral("  Keep   this\n exactly ");
    const WhisperSegment suspiciousAt0 = withWords({{" uh", 0.0f, 0.3f, 0.1f}}, 0.0f, 1.0f, " Thanks for watching.");
    // With the third argument true, a transcript whose only segment is flagged and starts at 0
    // returns the fallback untouched, including its spacing and newline; with false it returns an
    // empty string.
    EXPECT_EQ(Client::assembleSegmentText({suspiciousAt0}, fallback, true), fallback);
    EXPECT_EQ(Client::assembleSegmentText({suspiciousAt0}, fallback, false), QString());

    const WhisperSegment reliable = withWords({{" real", 0.0f, 0.3f, 0.9f}}, 0.0f, 2.0f, " Real words.");
    const WhisperSegment suspiciousAt25 = withWords({{" uh", 2.5f, 2.8f, 0.1f}}, 2.5f, 3.0f, " Maybe.");
    // A flagged segment that follows a reliable one is kept; each segment's text is trimmed, and
    // the texts are joined by one space.
    EXPECT_EQ(Client::assembleSegmentText({reliable, suspiciousAt25}, fallback, false), QStringLiteral("Real words. Maybe."));

    const WhisperSegment reliableAfter = withWords({{" real", 1.5f, 1.8f, 0.9f}}, 1.5f, 2.0f, " Then  speech.");
    // A reliable segment at 1.5 s keeps the flagged opener, and runs of spaces inside a segment
    // collapse to one.
    EXPECT_EQ(Client::assembleSegmentText({suspiciousAt0, reliableAfter}, fallback, false),
              QStringLiteral("Thanks for watching. Then speech."));
    const WhisperSegment later = withWords({{" real", 4.0f, 4.3f, 0.9f}}, 4.0f, 5.0f, " Later.");
    // When the first reliable segment comes only at 4 s, the flagged opener is dropped.
    EXPECT_EQ(Client::assembleSegmentText({suspiciousAt0, later}, fallback, false), QStringLiteral("Later."));

    WhisperSegment blank;
    blank.text = QStringLiteral("  ");
    // Text that is only whitespace falls back to the fallback even when the third argument is
    // false.
    EXPECT_EQ(Client::assembleSegmentText({blank}, fallback, false), fallback);
}

TEST(LocalWhisperEvidence, SoundDescriptions) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Thanks [Music] for listening (applause).", "Thanks for listening ."},
        {"[BLANK_AUDIO]", ""},
        {"[door slams]", "[door slams]"},
        {"[ music ]", "[ music ]"},
        {"[music)", ""},
        {"(Phone - ringing) hello [no_speech]", "hello"},
        {"  spaced\n\ntext  ", "spaced text"},
    };
    for (const auto& c : cases) {
        // Labels in square or round brackets are removed, even a mismatched [music), while [door
        // slams] and [ music ] survive; whitespace is then collapsed and trimmed, which leaves the
        // space before the full stop in the first case.
        EXPECT_EQ(Client::removeSoundDescriptions(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

}  // namespace
