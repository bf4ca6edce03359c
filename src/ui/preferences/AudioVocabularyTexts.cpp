/*
 * Turns recorder and meter state into the microphone section's strings and menu rows, with every
 * function depending only on its arguments. meterState feeds meterStateText, and
 * calibrationVerdict feeds verdictText. microphoneRows builds the list that microphoneRowIndex
 * searches, so a returned index counts the system-default row as 0. byteCount is also used by the
 * Cost & History texts, so sizes read the same on both pages.
 */
#include "ui/preferences/AudioVocabularyTexts.h"

#include <QLocale>

namespace AudioVocabularyTexts {

MeterState meterState(bool isRecording, bool isMonitoring) {
    // Recording takes priority over monitoring, so when both flags are true the state is
    // recording.
    if (isRecording) return MeterState::recording;
    return isMonitoring ? MeterState::on : MeterState::off;
}

QString meterStateText(MeterState state) {
    switch (state) {
    case MeterState::recording: return QStringLiteral("Recording");
    case MeterState::on: return QStringLiteral("Meter On");
    // off breaks out of the switch, so the return after it also covers any value outside the
    // enumerators.
    case MeterState::off: break;
    }
    return QStringLiteral("Meter Off");
}

QString meterButtonTitle(bool isMonitoring, bool meterRequested) {
    return isMonitoring || meterRequested ? QStringLiteral("Stop Meter") : QStringLiteral("Start Meter");
}

Verdict calibrationVerdict(float peak, float volume) {
    // For example, a peak of 0.98 with a volume of 0.1 is clipping, a peak of 0.5 with a volume of
    // 0.2 is tooQuiet, and a peak of 0.5 with a volume of 0.3 is optimal.
    if (peak >= 0.98f) return Verdict::clipping;
    if (volume < 0.3f) return Verdict::tooQuiet;
    return Verdict::optimal;
}

QString verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::clipping: return QStringLiteral("Clipping \u2014 Lower Input");
    case Verdict::tooQuiet: return QStringLiteral("Too Quiet");
    case Verdict::optimal: break;
    }
    return QStringLiteral("Optimal Level");
}

std::optional<StatusLine> statusLine(const std::optional<QString>& lastError, bool isMonitoring,
                                     const QString& activeInputName) {
    if (lastError) return StatusLine{*lastError, true};
    if (isMonitoring) return StatusLine{QStringLiteral("Listening to ") + activeInputName, false};
    return std::nullopt;
}

QList<MicrophoneDevice> microphoneRows(const QList<MicrophoneDevice>& available) {
    // The default row's id is empty, so a stored empty id selects row 0. A listed device with an
    // empty id could never be selected, because the search returns the first match.
    QList<MicrophoneDevice> rows{MicrophoneDevice{QString(), MicrophoneDevice::systemDefaultName()}};
    rows.append(available);
    return rows;
}

int microphoneRowIndex(const QList<MicrophoneDevice>& rows, const QString& selectedID) {
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].id == selectedID) return i;
    return -1;
}

// QLocale() is the current default locale, so separators follow it. SI units count in thousands,
// and precision 1 turns 1500000 into 1.5 MB.
QString byteCount(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

QString recoverableFilesText(int count, qint64 bytes) {
    // A count of 1 gives "file"; every other count, including 0, gives "files".
    return QStringLiteral("%1 recoverable file%2 \u2022 %3. Vellicor removes successful recordings; failed or partial "
                          "recordings remain until you delete them.")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(byteCount(bytes));
}

}  // namespace AudioVocabularyTexts
