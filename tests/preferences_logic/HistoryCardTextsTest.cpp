/*
 * Pins the United States English wording of the history card's texts. It covers the cost badge,
 * the duration and the date, plus the capture and Whisper diagnostic lines built from a
 * HistoryItem. The first test sets the default locale before it formats anything and puts the C
 * locale back at the end, so the date and number output doesn't depend on the machine.
 */
#include "ui/controls/HistoryCardTexts.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace HistoryCardTexts;

namespace {

// Builds a history item that holds only a duration and diagnostics, the two inputs that the line
// builders read.
HistoryItem measured(double duration, const TranscriptionDiagnostics& d) {
    HistoryItem item;
    item.duration = duration;
    item.diagnostics = d;
    return item;
}

TEST(HistoryCardTexts, BadgeAndDurationTexts) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Zero and negative costs both read "Free". A tiny positive cost keeps five decimals instead
    // of rounding down to free.
    EXPECT_EQ(costBadge(0), QStringLiteral("Free"));
    EXPECT_EQ(costBadge(-0.5), QStringLiteral("Free"));
    EXPECT_EQ(costBadge(0.00004), QStringLiteral("$0.00004"));
    EXPECT_TRUE(isFree(0));
    EXPECT_FALSE(isFree(0.00004));
    EXPECT_EQ(durationText(0), QStringLiteral("0.0s"));
    // Durations round to one decimal, so 75.46 becomes 75.5s.
    EXPECT_EQ(durationText(75.46), QStringLiteral("75.5s"));
    EXPECT_EQ(durationText(12.34), QStringLiteral("12.3s"));
    const QDateTime date(QDate(2025, 3, 7), QTime(16, 5), Qt::LocalTime);
    EXPECT_EQ(dateText(date), QStringLiteral("3/7/25 4:05 PM"));
    QLocale::setDefault(QLocale::c());
}

TEST(HistoryCardTexts, CaptureLine) {
    TranscriptionDiagnostics d;
    d.processingDuration = 2.34;
    d.audioFileSize = 1468006;
    d.sampleRate = 16000;
    d.channelCount = 1;
    // The captured time truncates (45.6 gives 45s) while the processing time rounds (2.34 gives
    // 2.3s). The size uses 1048576-byte megabytes: 1468006 bytes gives 1.40 MB.
    EXPECT_EQ(captureLine(measured(45.6, d)),
              QStringLiteral("Captured 45s \u2022 processed in 2.3s \u2022 1.40 MB \u2022 16.0 kHz \u2022 1 channel"));
    d.channelCount = 2;
    EXPECT_TRUE(captureLine(measured(45.6, d)).endsWith(QStringLiteral("\u2022 2 channels")));
    // Without a sample rate and a channel count, those segments drop out of the line. 3605 seconds
    // is shown as 1h 0m 5s.
    d.sampleRate.reset();
    d.channelCount.reset();
    EXPECT_EQ(captureLine(measured(3605, d)), QStringLiteral("Captured 1h 0m 5s \u2022 processed in 2.3s \u2022 1.40 MB"));
    EXPECT_EQ(captureLine(measured(59.9, d)).left(12), QStringLiteral("Captured 59s"));
    // An item with no duration and no diagnostics gives an empty line, not a partial one.
    EXPECT_EQ(captureLine(HistoryItem{}), QString());
}

TEST(HistoryCardTexts, WhisperLine) {
    TranscriptionDiagnostics d;
    EXPECT_EQ(whisperLine(measured(10, d)), QString());  // no analysed duration: no line
    d.analyzedAudioDuration = 125;
    d.recognizedStartTime = 0.4;
    d.recognizedEndTime = 118.2;
    d.segmentCount = 1;
    d.whisperModel = QStringLiteral("base");
    d.whisperVoiceActivityChunking = true;
    EXPECT_EQ(whisperLine(measured(10, d)),
              QStringLiteral("Whisper analyzed 2m 5s \u2022 recognized 0.4s\u2013118.2s \u2022 1 segment \u2022 model base "
                             "\u2022 VAD chunking on"));
    // Without an end time, the recognized range segment is left out. The model name is inserted as
    // literal text.
    d.recognizedEndTime.reset();
    d.segmentCount = 3;
    d.whisperVoiceActivityChunking = false;
    d.whisperModel = QStringLiteral("%s%n<b>x</b>");  // stored text, never a format
    EXPECT_EQ(whisperLine(measured(10, d)),
              QStringLiteral("Whisper analyzed 2m 5s \u2022 3 segments \u2022 model %s%n<b>x</b>"));
}

}  // namespace
