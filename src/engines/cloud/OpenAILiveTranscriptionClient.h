#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <variant>

#include "engines/cloud/OpenAILiveTranscriptionError.h"
#include "platform/AudioBuffer.h"

// Live transcription over a realtime connection while the user speaks. This build opens no
// connection yet: a session receives no words and its finish reports the connection as
// failed, so the pipeline falls back to transcribing the recording.
class OpenAILiveTranscriptionClient {
public:
    using PartialTextHandler = std::function<void(const QString& textSoFar)>;
    using Result = std::variant<QString, OpenAILiveTranscriptionError>;
    using FinishCompletion = std::function<void(const Result&)>;

    static OpenAILiveTranscriptionClient& shared();

    void start(const QString& apiKey, bool isSmart, const QStringList& customVocabulary, PartialTextHandler onPartial);
    // Called on the recorder's tap thread.
    void appendAudio(const AudioBuffer& buffer);
    // The completion runs once, on a background thread.
    void finish(FinishCompletion completion);
    // Ends the session and forgets a pending completion; harmless without a session.
    void cancel();

    static QString unavailableMessage();
};
