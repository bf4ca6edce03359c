/*
 * Covers wording for the audio and vocabulary page and for the cost and history page. That
 * includes the meter header and button, the calibration verdict, the status line, the microphone
 * menu rows, recoverable-file figures, and the pricing and usage lines. The fixture sets the
 * default locale to United States English before each test and restores the C locale in TearDown,
 * so a failing test can't leave another locale behind.
 */
#include "ui/preferences/AudioVocabularyTexts.h"
#include "ui/preferences/CostHistoryTexts.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

using namespace AudioVocabularyTexts;

class PageTexts : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(PageTexts, MeterHeaderAndButton) {
    // A true first flag gives "Recording" whatever the second flag is. The second flag alone gives
    // "Meter On".
    EXPECT_EQ(meterStateText(meterState(true, true)), QStringLiteral("Recording"));
    EXPECT_EQ(meterStateText(meterState(false, true)), QStringLiteral("Meter On"));
    EXPECT_EQ(meterStateText(meterState(false, false)), QStringLiteral("Meter Off"));
    // The title reads "Stop Meter" when either flag is set, so a start that is still pending
    // already offers Stop.
    EXPECT_EQ(meterButtonTitle(false, false), QStringLiteral("Start Meter"));
    EXPECT_EQ(meterButtonTitle(false, true), QStringLiteral("Stop Meter"));  // starting
    EXPECT_EQ(meterButtonTitle(true, false), QStringLiteral("Stop Meter"));
}

TEST_F(PageTexts, CalibrationVerdictTestsThePeakFirst) {
    struct Case {
        float peak, volume;
        // The peak is checked first: 0.98 or above is clipping even at zero volume, while 0.97 is
        // not. Otherwise a volume below 0.3 is too quiet and 0.3 is optimal.
        Verdict verdict;
    } cases[] = {
        {0.98f, 0.0f, Verdict::clipping}, {1.0f, 0.9f, Verdict::clipping}, {0.97f, 0.29f, Verdict::tooQuiet},
        {0.97f, 0.3f, Verdict::optimal},  {0.0f, 0.0f, Verdict::tooQuiet},
    };
    for (const Case& c : cases) EXPECT_EQ(calibrationVerdict(c.peak, c.volume), c.verdict) << c.peak << " " << c.volume;
    EXPECT_EQ(verdictText(Verdict::clipping), QStringLiteral("Clipping \u2014 Lower Input"));
    EXPECT_EQ(verdictText(Verdict::tooQuiet), QStringLiteral("Too Quiet"));
    EXPECT_EQ(verdictText(Verdict::optimal), QStringLiteral("Optimal Level"));
}

TEST_F(PageTexts, StatusLineAndMicrophoneRows) {
    // With no error and no listening, there is no status line. When an error is given, its message
    // is used as the text and marked as an error, even while listening.
    EXPECT_FALSE(statusLine(std::nullopt, false, QStringLiteral("USB")).has_value());
    EXPECT_EQ(statusLine(std::nullopt, true, QStringLiteral("USB"))->text, QStringLiteral("Listening to USB"));
    const auto error = statusLine(QStringLiteral("Microphone access was refused."), true, QStringLiteral("USB"));
    EXPECT_TRUE(error->isError);
    EXPECT_EQ(error->text, QStringLiteral("Microphone access was refused."));

    // The menu always starts with a system default row whose id is empty. Real devices follow it,
    // so device "a" sits at row 1.
    const QList<MicrophoneDevice> rows = microphoneRows({});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, QStringLiteral("System Default Microphone"));
    EXPECT_EQ(rows[0].id, QString());
    const QList<MicrophoneDevice> two = microphoneRows({{QStringLiteral("a"), QStringLiteral("A")}});
    EXPECT_EQ(microphoneRowIndex(two, QString()), 0);
    EXPECT_EQ(microphoneRowIndex(two, QStringLiteral("a")), 1);
    EXPECT_EQ(microphoneRowIndex(two, QStringLiteral("gone")), -1);  // stored but unplugged: no row marked
}

TEST_F(PageTexts, RecoverableFigures) {
    // These figures use decimal units (2000 bytes is 2.0 kB, 1500000 is 1.5 MB). Only a count of 1
    // takes the singular "file".
    EXPECT_TRUE(recoverableFilesText(1, 2000).startsWith(QStringLiteral("1 recoverable file \u2022 2.0 kB. Vellicor")));
    EXPECT_TRUE(recoverableFilesText(0, 0).startsWith(QStringLiteral("0 recoverable files \u2022 0 bytes. Vellicor")));
    EXPECT_EQ(CostHistoryTexts::recoverableAudioLine(0, 0), QStringLiteral("Recoverable audio: 0 files, 0 bytes"));
    EXPECT_EQ(CostHistoryTexts::recoverableAudioLine(1, 1500000), QStringLiteral("Recoverable audio: 1 file, 1.5 MB"));
    EXPECT_EQ(CostHistoryTexts::recoverableAudioLine(2, 1000), QStringLiteral("Recoverable audio: 2 files, 1.0 kB"));
}

TEST_F(PageTexts, StorageAndTotals) {
    using namespace CostHistoryTexts;
    EXPECT_TRUE(exportExplanation(true).startsWith(QStringLiteral("On: ")));
    EXPECT_TRUE(exportExplanation(false).startsWith(QStringLiteral("Off: ")));
    // The total words text doesn't switch to the singular: 1 gives "1 words".
    EXPECT_EQ(totalWords(1), QStringLiteral("1 words"));
    EXPECT_EQ(totalWords(0), QStringLiteral("0 words"));
}

TEST_F(PageTexts, PricingRows) {
    using namespace CostHistoryTexts;
    QStringList labels, prices;
    // Row order follows allCases, so the price checks below index by that position.
    for (TranscriptionProvider p : TranscriptionProvider::allCases()) {
        labels.append(pricingLabel(p));
        prices.append(priceText(p));
    }
    EXPECT_EQ(labels, (QStringList{"Google Gemini", "Meta Muse", "OpenAI GPT Transcribe", "OpenAI GPT Live Transcribe",
                                   "On-Device Speech (PocketSphinx)", "Local Whisper"}));
    EXPECT_EQ(prices[0], QStringLiteral("~$0.005/audio minute (Gemini 3.5 Transcribe)"));
    EXPECT_EQ(prices[5], QStringLiteral("Free after model download"));

    ProviderUsageSummary zero;
    // The usage lines truncate seconds (65.9 gives 1m 5s) and print the cost with five decimals.
    EXPECT_EQ(monthLine(zero), QStringLiteral("Month: 0s  \u2022  $0.00000"));
    ProviderUsageSummary used{TranscriptionProvider::gemini, 2, 65.9, 10, 0.0055};
    EXPECT_EQ(allTimeLine(used), QStringLiteral("All time: 1m 5s  \u2022  $0.00550"));
    // The estimate sums the cost of every summary given: 0.0055 twice gives 0.01100.
    EXPECT_EQ(monthEstimate({used, used}), QStringLiteral("Estimated: $0.01100"));
    EXPECT_EQ(monthEstimate({zero}), QStringLiteral("Estimated: $0.00000"));
}

TEST_F(PageTexts, DictationLengthRows) {
    using namespace CostHistoryTexts;
    DictationLengthSummary row{QStringLiteral("Local Whisper"), 4, 75.8, 0};
    // 75.8 seconds truncates to 1m 15s.
    EXPECT_EQ(longestCompleted(row), QStringLiteral("Longest completed: 1m 15s"));
    EXPECT_EQ(measuredCount(row), QStringLiteral("\u2022 4 measured"));
    // No warnings gives an empty string rather than a zero count. The plural starts at two.
    EXPECT_EQ(warningCount(row), QString());
    row.warningCount = 1;
    EXPECT_EQ(warningCount(row), QStringLiteral("\u2022 1 warning"));
    row.warningCount = 3;
    EXPECT_EQ(warningCount(row), QStringLiteral("\u2022 3 warnings"));
}

}  // namespace
