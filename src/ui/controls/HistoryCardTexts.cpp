/*
 * Turns a history entry's fields into the card's display strings: the cost badge, duration, date
 * and the two diagnostics lines. Each diagnostics line starts from its fixed parts and appends an
 * optional part only when the entry carries that value, then joins the parts with the bullet
 * separator. Both lines come back empty when the entry has no diagnostics.
 */
#include "ui/controls/HistoryCardTexts.h"

#include "history/UsageTracker.h"

#include <QLocale>
#include <QStringList>

namespace HistoryCardTexts {

namespace {
const QString kSeparator = QStringLiteral(" \u2022 ");

// Adds "s" for any count but one: 1 gives "1 channel", 2 gives "2 channels" and 0 gives "0
// segments".
QString counted(qint64 count, const char* noun) {
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun)).arg(count == 1 ? "" : "s");
}
}  // namespace

// Zero and negative costs both count as free.
bool isFree(double estimatedCost) { return estimatedCost <= 0; }

QString costBadge(double estimatedCost) {
    return isFree(estimatedCost) ? QStringLiteral("Free") : UsageTracker::formatCost(estimatedCost);
}

QString durationText(double seconds) { return QString::asprintf("%.1fs", seconds); }

QString dateText(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime(), QStringLiteral("M/d/yy h:mm AP"));
}

QString captureLine(const HistoryItem& item) {
    if (!item.diagnostics) return {};
    const TranscriptionDiagnostics& d = *item.diagnostics;
    // The file size is divided by 1048576, so 1048576 bytes shows as "1.00 MB".
    QStringList parts{QStringLiteral("Captured ") + UsageTracker::formatDuration(item.duration),
                      QStringLiteral("processed in ") + QString::asprintf("%.1fs", d.processingDuration),
                      QString::asprintf("%.2f MB", double(d.audioFileSize) / 1048576.0)};
    // A 16000 Hz sample rate shows as "16.0 kHz".
    if (d.sampleRate) parts.append(QString::asprintf("%.1f kHz", *d.sampleRate / 1000.0));
    if (d.channelCount) parts.append(counted(*d.channelCount, "channel"));
    return parts.join(kSeparator);
}

QString whisperLine(const HistoryItem& item) {
    if (!item.diagnostics || !item.diagnostics->analyzedAudioDuration) return {};
    const TranscriptionDiagnostics& d = *item.diagnostics;
    QStringList parts{QStringLiteral("Whisper analyzed ") + UsageTracker::formatDuration(*d.analyzedAudioDuration)};
    // The recognized range is added only when both of its ends are known.
    if (d.recognizedStartTime && d.recognizedEndTime)
        parts.append(QString::asprintf("recognized %.1fs\u2013%.1fs", *d.recognizedStartTime, *d.recognizedEndTime));
    if (d.segmentCount) parts.append(counted(*d.segmentCount, "segment"));
    if (d.whisperModel) parts.append(QStringLiteral("model ") + *d.whisperModel);
    if (d.whisperVoiceActivityChunking.value_or(false)) parts.append(QStringLiteral("VAD chunking on"));
    return parts.join(kSeparator);
}

}  // namespace HistoryCardTexts
