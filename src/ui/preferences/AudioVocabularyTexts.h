#pragma once

#include <QHash>  // MicrophoneDevice.h hashes with qHashMulti

#include "capture/MicrophoneDevice.h"

#include <QList>
#include <QString>
#include <optional>

// The texts of the Audio & Vocabulary page's microphone section, apart from its widgets.
namespace AudioVocabularyTexts {

// The header's state label: "Recording", "Meter On" or "Meter Off".
enum class MeterState { recording, on, off };
MeterState meterState(bool isRecording, bool isMonitoring);
QString meterStateText(MeterState state);
// "Stop Meter" while the meter runs or a start was asked for, else "Start Meter".
QString meterButtonTitle(bool isMonitoring, bool meterRequested);

enum class Verdict { clipping, tooQuiet, optimal };
// The peak test comes first, so a clipping signal never reads "Too Quiet".
Verdict calibrationVerdict(float peak, float volume);
QString verdictText(Verdict verdict);

// The line under the meter: the recorder's error (isError), "Listening to <name>", or none.
struct StatusLine {
    QString text;
    bool isError = false;
};
std::optional<StatusLine> statusLine(const std::optional<QString>& lastError, bool isMonitoring,
                                     const QString& activeInputName);

// The rows of the microphone menu: the system default first (empty id), then the devices.
QList<MicrophoneDevice> microphoneRows(const QList<MicrophoneDevice>& available);
// The row of the stored id, or -1 when no listed device has it (the menu marks no row).
int microphoneRowIndex(const QList<MicrophoneDevice>& rows, const QString& selectedID);

// File sizes in decimal units ("0 bytes", "1.5 MB").
QString byteCount(qint64 bytes);
// "<n> recoverable file(s) • <size>. Vellicor removes successful recordings; ..."
QString recoverableFilesText(int count, qint64 bytes);

}  // namespace AudioVocabularyTexts
