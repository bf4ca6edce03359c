/*
 * Checks the fixed table of transcription providers and the engine-name lookup, then the
 * per-engine length summary built from history items. Each provider maps to a raw value and a
 * stored engine name, both of which parse back to it, plus a display name and a per-minute rate.
 * The estimated cost depends only on audio seconds: 90 s at 0.005 gives 1.5 × 0.005 = 0.0075,
 * whatever the word count.
 */
#include "HistoryTestSupport.h"

#include "history/DictationLengthSummary.h"
#include "transcription/TranscriptionProvider.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(TranscriptionProvider, RawValuesEngineNamesDisplayNamesAndRatesInDeclarationOrder) {
    struct Row {
        QString raw;
        QString stored;
        QString display;
        double rate;
        double costOf90Seconds;
    };
    // The rows follow allCases(), whose order also gives each provider's integer value.
    const Row rows[] = {
        {u"gemini"_s, u"Gemini API"_s, u"Gemini API"_s, 0.005, 0.0075},
        {u"metaMuse"_s, u"Meta Muse API"_s, u"Meta Muse API"_s, 0.003, 0.0045},
        {u"openAI"_s, u"OpenAI API"_s, u"OpenAI API"_s, 0.0045, 0.00675},
        {u"openAILive"_s, u"OpenAI GPT Live"_s, u"OpenAI GPT Live"_s, 0.017, 0.0255},
        {u"appleSpeech"_s, u"Apple Speech"_s, u"On-Device Speech (PocketSphinx)"_s, 0.0, 0.0},
        {u"localWhisper"_s, u"Local Whisper"_s, u"Local Whisper"_s, 0.0, 0.0},
    };
    const auto& providers = TranscriptionProvider::allCases();
    ASSERT_EQ(providers.size(), std::size(rows));
    for (size_t i = 0; i < providers.size(); ++i) {
        const TranscriptionProvider provider = providers[i];
        EXPECT_EQ(int(provider), int(i));
        EXPECT_EQ(provider.rawValue(), rows[i].raw);
        EXPECT_EQ(provider.engineName(), rows[i].stored);
        // fromEngineName must map every stored engine name back to the same provider.
        EXPECT_EQ(TranscriptionProvider::fromEngineName(rows[i].stored), provider);
        // The display name can differ from the stored engine name, as in the fifth row.
        EXPECT_EQ(provider.displayName(), rows[i].display);
        EXPECT_EQ(provider.costPerAudioMinute(), rows[i].rate);
        // Computed here in the same form as the expected value, so an exact comparison holds; the
        // literal below is compared with a tolerance.
        EXPECT_EQ(provider.estimatedCost(AudioSeconds{90.0}, WordCount{1000}), 90.0 / 60.0 * rows[i].rate);
        EXPECT_DOUBLE_EQ(provider.estimatedCost(AudioSeconds{90.0}, WordCount{0}), rows[i].costOf90Seconds);
        // Zero seconds costs nothing, even when words were counted.
        EXPECT_EQ(provider.estimatedCost(AudioSeconds{0.0}, WordCount{10}), 0.0);
        EXPECT_EQ(TranscriptionProvider::fromRawValue(rows[i].raw), provider);
    }
    // One minute costs exactly the per-minute rate.
    EXPECT_EQ(TranscriptionProvider(TranscriptionProvider::openAILive).estimatedCost(AudioSeconds{60.0}, WordCount{0}),
              0.017);
    // Half a minute at 0.003 comes to 0.0015.
    EXPECT_DOUBLE_EQ(TranscriptionProvider(TranscriptionProvider::metaMuse).estimatedCost(AudioSeconds{30.0}, WordCount{0}),
                     0.0015);
    // Raw values match exactly: a value that differs only in letter case is rejected, and so is an
    // empty string.
    EXPECT_FALSE(TranscriptionProvider::fromRawValue(u"OpenAI"_s));
    EXPECT_FALSE(TranscriptionProvider::fromRawValue(u""_s));
}

TEST(TranscriptionProvider, FromEngineName) {
    // Only the exact stored names match, plus one fallback variant that maps to the plain API
    // provider. Lowercase text, a trailing space, another suffix and the raw value are all
    // rejected.
    const std::pair<QString, std::optional<TranscriptionProvider>> cases[] = {
        {u"Gemini API"_s, TranscriptionProvider::gemini},
        {u"Meta Muse API"_s, TranscriptionProvider::metaMuse},
        {u"OpenAI API"_s, TranscriptionProvider::openAI},
        {u"OpenAI API (GPT Live fallback)"_s, TranscriptionProvider::openAI},
        {u"OpenAI GPT Live"_s, TranscriptionProvider::openAILive},
        {u"Apple Speech"_s, TranscriptionProvider::onDeviceSpeech},
        {u"Local Whisper"_s, TranscriptionProvider::localWhisper},
        {u"apple speech"_s, std::nullopt},
        {u"Local Whisper → English"_s, std::nullopt},
        {u"gemini"_s, std::nullopt},
        {u"Gemini API "_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(TranscriptionProvider::fromEngineName(name), expected) << name.toStdString();
}

TEST(DictationLengthSummary, CountsRecordsLongestDurationAndWarnings) {
    // The first argument is the engine name; the second appears to be the duration, which the
    // longest-duration check below uses.
    HistoryItem warned = makeItem(u"Apple Speech"_s, 42.0);
    warned.diagnostics = measurements(1.0, 100);
    warned.diagnostics->warning = QString();  // an empty warning counts too
    HistoryItem measured = makeItem(u"Apple Speech"_s, 7.5);
    measured.diagnostics = measurements(1.0, 100);
    // This item has no diagnostics, yet measuredCount below still counts it, so all three items
    // passed are counted.
    const HistoryItem unmeasured = makeItem(u"Apple Speech"_s, 3.0);

    const auto summary = DictationLengthSummary::make(u"Apple Speech"_s, {warned, measured, unmeasured});
    EXPECT_EQ(summary.engine, u"Apple Speech"_s);
    EXPECT_EQ(summary.measuredCount, 3);
    EXPECT_EQ(summary.longestCompletedDuration, 42.0);
    // An item counts as warned when its warning is set at all, even when the warning is empty.
    EXPECT_EQ(summary.warningCount, 1);

    const auto empty = DictationLengthSummary::make(u"Gemini API"_s, {});
    EXPECT_EQ(empty.measuredCount, 0);
    // An empty list gives zero for both the count and the longest duration.
    EXPECT_EQ(empty.longestCompletedDuration, 0.0);
}

}  // namespace
