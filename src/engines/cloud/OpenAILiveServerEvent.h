#pragma once

#include <QByteArray>
#include <QString>

// One event the realtime transcription service sends, reduced to what the live client
// acts on. Anything unreadable or of another type reads as `ignored`.
struct OpenAILiveServerEvent {
    enum class Type { ignored, sessionReady, transcriptDelta, transcriptCompleted, error };

    // Messages above this size are not parsed (the connection refuses larger ones anyway).
    static constexpr qsizetype kMaximumMessageBytes = 1 << 20;

    Type type = Type::ignored;
    // transcriptDelta: the delta; transcriptCompleted: the transcript when hasTranscript;
    // error: the service's message.
    QString text;
    // transcriptCompleted: the event carried a string "transcript".
    bool hasTranscript = false;

    static OpenAILiveServerEvent parse(const QByteArray& message);
};
