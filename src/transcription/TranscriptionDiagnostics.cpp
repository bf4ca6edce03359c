/*
 * Turns one transcription's diagnostics into a JSON object and back, writing with JsonRecordWriter
 * and reading with JsonRecordReader. Both methods use the same keys, spelled as the field names,
 * so what toJson writes, fromJson reads field for field.
 */
#include "transcription/TranscriptionDiagnostics.h"

#include "transcription/JsonRecordReader.h"
#include "transcription/JsonRecordWriter.h"

using namespace Qt::Literals::StringLiterals;

// Only the first two fields are always written. An optional field that holds no value leaves its
// key out, and a non-finite processingDuration is written as 0 because JSON cannot hold it.
QJsonObject TranscriptionDiagnostics::toJson() const {
    JsonRecordWriter writer;
    writer.setDouble("processingDuration"_L1, processingDuration);
    writer.setInteger("audioFileSize"_L1, audioFileSize);
    writer.setOptionalDouble("sampleRate"_L1, sampleRate);
    writer.setOptionalInteger("channelCount"_L1, channelCount);
    writer.setOptionalDouble("analyzedAudioDuration"_L1, analyzedAudioDuration);
    writer.setOptionalDouble("recognizedStartTime"_L1, recognizedStartTime);
    writer.setOptionalDouble("recognizedEndTime"_L1, recognizedEndTime);
    writer.setOptionalInteger("segmentCount"_L1, segmentCount);
    writer.setOptionalInteger("resultCount"_L1, resultCount);
    writer.setOptionalString("whisperModel"_L1, whisperModel);
    writer.setOptionalBool("whisperVoiceActivityChunking"_L1, whisperVoiceActivityChunking);
    writer.setOptionalString("warning"_L1, warning);
    return writer.object();
}

std::optional<TranscriptionDiagnostics> TranscriptionDiagnostics::fromJson(const QJsonValue& value) {
    JsonRecordReader reader(value);
    TranscriptionDiagnostics diagnostics;
    diagnostics.processingDuration = reader.requiredDouble("processingDuration"_L1);
    diagnostics.audioFileSize = reader.requiredInteger("audioFileSize"_L1);
    diagnostics.sampleRate = reader.optionalDouble("sampleRate"_L1);
    diagnostics.channelCount = reader.optionalInteger("channelCount"_L1);
    diagnostics.analyzedAudioDuration = reader.optionalDouble("analyzedAudioDuration"_L1);
    diagnostics.recognizedStartTime = reader.optionalDouble("recognizedStartTime"_L1);
    diagnostics.recognizedEndTime = reader.optionalDouble("recognizedEndTime"_L1);
    diagnostics.segmentCount = reader.optionalInteger("segmentCount"_L1);
    diagnostics.resultCount = reader.optionalInteger("resultCount"_L1);
    diagnostics.whisperModel = reader.optionalString("whisperModel"_L1);
    diagnostics.whisperVoiceActivityChunking = reader.optionalBool("whisperVoiceActivityChunking"_L1);
    diagnostics.warning = reader.optionalString("warning"_L1);
    // Every field is read before the single ok() check, so one missing required key or one wrongly
    // typed value anywhere gives none for the whole record, never a partly filled one.
    if (!reader.ok()) return std::nullopt;
    return diagnostics;
}
