#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Non-content measurements of one transcription, kept with its history record.
// JSON keys are the field names; every field after the first two may be absent.
struct TranscriptionDiagnostics {
    double processingDuration = 0;  // seconds from the end of the recording to the finished text
    qint64 audioFileSize = 0;       // bytes of the recorded file
    std::optional<double> sampleRate;
    std::optional<qint64> channelCount;
    std::optional<double> analyzedAudioDuration;  // seconds the engine actually analysed
    std::optional<double> recognizedStartTime;    // seconds into the audio
    std::optional<double> recognizedEndTime;
    std::optional<qint64> segmentCount;
    std::optional<qint64> resultCount;
    std::optional<QString> whisperModel;
    std::optional<bool> whisperVoiceActivityChunking;
    std::optional<QString> warning;  // "Possible incomplete transcription: ..." when the text may be incomplete

    QJsonObject toJson() const;
    // None when a required field is missing or any field has the wrong type.
    static std::optional<TranscriptionDiagnostics> fromJson(const QJsonValue& value);

    bool operator==(const TranscriptionDiagnostics&) const = default;
};
