/*
 * Copies Local Whisper's measurements into the job's diagnostics and builds one warning sentence
 * from length checks, or clears the warning when no check fires.
 */
#include "app/TranscriptionDiagnosticContext.h"

#include <QStringList>
#include <algorithm>

void TranscriptionDiagnosticContext::applyWhisperResult(const LocalWhisperTranscription& result, double recordedDuration) {
    const double analyzed = result.analyzedAudioDuration;
    values.analyzedAudioDuration = analyzed;
    values.recognizedStartTime = result.recognizedStartTime;
    values.recognizedEndTime = result.recognizedEndTime;
    values.segmentCount = result.segmentCount;
    values.resultCount = result.resultCount;
    values.whisperModel = result.model;
    values.whisperVoiceActivityChunking = result.usedVoiceActivityChunking;

    QStringList phrases;
    // Audio-length ratios are judged only for recordings of 15 s or more: 20 s recorded and 17 s
    // analyzed falls below 18 s, so the analyzed phrase is added.
    if (recordedDuration >= 15.0) {
        if (result.originalAudioDuration < 0.95 * recordedDuration)
            phrases << QStringLiteral("Whisper loaded less audio than the file contains");
        if (analyzed < 0.9 * recordedDuration) phrases << QStringLiteral("Whisper analyzed less audio than was recorded");
    }
    if (analyzed >= 15.0) {
        // The allowed gap is 5 s or a fifth of the analyzed audio, whichever is larger: 40 s
        // analyzed gives 8 s, so text starting at 9 s is flagged.
        const double margin = std::max(5.0, 0.2 * analyzed);
        if (result.recognizedStartTime && *result.recognizedStartTime > margin)
            phrases << QStringLiteral("the recognized text begins unusually late");
        if (result.recognizedEndTime && analyzed - *result.recognizedEndTime > margin)
            phrases << QStringLiteral("the recognized text ends unusually early");
    }
    // Clearing matters because the context is shared by the job's callbacks, and a warning set
    // earlier would otherwise stay.
    if (phrases.isEmpty()) values.warning.reset();
    else values.warning = QStringLiteral("Possible incomplete transcription: ") + phrases.join(QStringLiteral("; ")) + u'.';
}
