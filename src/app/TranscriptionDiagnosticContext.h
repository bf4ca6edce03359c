#pragma once

#include "engines/local/LocalWhisperTranscription.h"
#include "transcription/TranscriptionDiagnostics.h"

#include <QDateTime>

// The non-content measurements of one dispatched job, shared by reference among that
// job's callbacks so that all of them see the same values. Main thread only.
class TranscriptionDiagnosticContext {
public:
    TranscriptionDiagnosticContext(QDateTime startedAt, TranscriptionDiagnostics values)
        : startedAt(std::move(startedAt)), values(std::move(values)) {}

    // Takes what Local Whisper measured and warns when the text may be incomplete.
    // `recordedDuration` is the duration measured when the recording stopped.
    void applyWhisperResult(const LocalWhisperTranscription& result, double recordedDuration);

    const QDateTime startedAt;
    TranscriptionDiagnostics values;
};
