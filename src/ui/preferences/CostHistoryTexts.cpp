/*
 * Builds the Cost & History page's strings from usage summaries, counts and provider values, with
 * no widgets involved. Durations and costs are formatted by UsageTracker, and sizes by the Audio &
 * Vocabulary byteCount. monthLine and allTimeLine share one private duration-and-cost format and
 * differ only in their label. monthEstimate first sums the rows with totalCost and then formats
 * the total as one cost.
 */
#include "ui/preferences/CostHistoryTexts.h"

#include "history/UsageTracker.h"
#include "ui/preferences/AudioVocabularyTexts.h"

namespace CostHistoryTexts {

namespace {
// Two spaces on each side of the bullet set the duration clearly apart from the cost.
const QString kWideBullet = QStringLiteral("  \u2022  ");

QString usage(const ProviderUsageSummary& row) {
    // Gives duration then cost with no label, so each caller prepends its own.
    return UsageTracker::formatDuration(row.duration) + kWideBullet + UsageTracker::formatCost(row.estimatedCost);
}
}  // namespace

QString exportExplanation(bool exportOn) {
    return exportOn ? QStringLiteral("On: Vellicor creates additional plaintext copies in Documents/Murmelo/Transcriptions. "
                                     "History is stored separately inside the app.")
                    : QStringLiteral("Off: Vellicor keeps completed text in History but does not create additional "
                                     "plaintext files in Documents.");
}

QString recoverableAudioLine(int count, qint64 bytes) {
    // The plural rule matches recoverableFilesText: 1 gives "file", while 0 or 2 give "files".
    return QStringLiteral("Recoverable audio: %1 file%2, %3")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(AudioVocabularyTexts::byteCount(bytes));
}

QString totalWords(qint64 words) { return QString::number(words) + QStringLiteral(" words"); }

double totalCost(const QList<ProviderUsageSummary>& rows) {
    // The sum starts at 0, so an empty list gives 0, which formats as a zero estimate rather than
    // failing.
    double sum = 0;
    for (const ProviderUsageSummary& row : rows) sum += row.estimatedCost;
    return sum;
}

QString pricingLabel(TranscriptionProvider provider) {
    // The switch works on the plain enumeration so that each enumerator gets a case. A value
    // outside them leaves the switch and gets the empty string below.
    switch (TranscriptionProvider::Value(provider)) {
    case TranscriptionProvider::gemini: return QStringLiteral("Google Gemini");
    case TranscriptionProvider::metaMuse: return QStringLiteral("Meta Muse");
    case TranscriptionProvider::openAI: return QStringLiteral("OpenAI GPT Transcribe");
    case TranscriptionProvider::openAILive: return QStringLiteral("OpenAI GPT Live Transcribe");
    // This row alone takes the provider's own display name instead of a fixed label.
    case TranscriptionProvider::onDeviceSpeech: return provider.displayName();
    case TranscriptionProvider::localWhisper: return QStringLiteral("Local Whisper");
    }
    return {};
}

QString priceText(TranscriptionProvider provider) {
    switch (TranscriptionProvider::Value(provider)) {
    case TranscriptionProvider::gemini: return QStringLiteral("~$0.005/audio minute (Gemini 3.5 Transcribe)");
    case TranscriptionProvider::metaMuse: return QStringLiteral("$0.003/audio minute");
    case TranscriptionProvider::openAI: return QStringLiteral("$0.0045/audio minute (gpt-transcribe)");
    case TranscriptionProvider::openAILive: return QStringLiteral("$0.017/audio minute (gpt-live-transcribe)");
    case TranscriptionProvider::onDeviceSpeech: return QStringLiteral("Free on-device transcription");
    case TranscriptionProvider::localWhisper: return QStringLiteral("Free after model download");
    }
    // An unmatched provider gets an empty price text, the same fallback as pricingLabel.
    return {};
}

QString monthLine(const ProviderUsageSummary& month) { return QStringLiteral("Month: ") + usage(month); }
QString allTimeLine(const ProviderUsageSummary& allTime) { return QStringLiteral("All time: ") + usage(allTime); }

QString monthEstimate(const QList<ProviderUsageSummary>& monthRows) {
    return QStringLiteral("Estimated: ") + UsageTracker::formatCost(totalCost(monthRows));
}

QString longestCompleted(const DictationLengthSummary& row) {
    return QStringLiteral("Longest completed: ") + UsageTracker::formatDuration(row.longestCompletedDuration);
}

QString measuredCount(const DictationLengthSummary& row) {
    // This line is produced for every count, including 0.
    return QStringLiteral("\u2022 %1 measured").arg(row.measuredCount);
}

QString warningCount(const DictationLengthSummary& row) {
    // Counts below 1 give an empty string so the caller can hide the line. A count of 1 gives "• 1
    // warning", and 3 gives "• 3 warnings".
    if (row.warningCount < 1) return {};
    return QStringLiteral("\u2022 %1 warning%2").arg(row.warningCount).arg(row.warningCount == 1 ? "" : "s");
}

}  // namespace CostHistoryTexts
