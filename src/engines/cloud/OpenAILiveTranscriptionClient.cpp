#include "engines/cloud/OpenAILiveTranscriptionClient.h"

#include "platform/MainQueue.h"

OpenAILiveTranscriptionClient& OpenAILiveTranscriptionClient::shared() {
    static OpenAILiveTranscriptionClient* client = new OpenAILiveTranscriptionClient;  // never destroyed
    return *client;
}

QString OpenAILiveTranscriptionClient::unavailableMessage() {
    return QStringLiteral("live transcription is not available in this build.");
}

void OpenAILiveTranscriptionClient::start(const QString&, bool, const QStringList&, PartialTextHandler) {}

void OpenAILiveTranscriptionClient::appendAudio(const AudioBuffer&) {}

void OpenAILiveTranscriptionClient::finish(FinishCompletion completion) {
    if (!completion) return;
    MainQueue::runInBackground([completion] {
        completion(Result(OpenAILiveTranscriptionError{OpenAILiveTranscriptionError::Kind::connectionFailed,
                                                       unavailableMessage()}));
    });
}

void OpenAILiveTranscriptionClient::cancel() {}
