#include "engines/cloud/OpenAIClient.h"

#include "platform/MainQueue.h"

OpenAIClient& OpenAIClient::shared() {
    static auto* client = new OpenAIClient();  // deliberately never destroyed
    return *client;
}

void OpenAIClient::transcribe(const QUrl&, const QString&, bool, const QStringList&, Completion completion) {
    MainQueue::runInBackground([completion] {
        completion(Result::failure(OpenAITranscriptionError::system(
            AppError{QStringLiteral("OpenAIClient"), 1, QStringLiteral("OpenAI is not available in this build.")})));
    });
}

void OpenAIClient::cancel() {}
