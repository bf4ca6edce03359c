#include "engines/cloud/GeminiClient.h"

#include "platform/MainQueue.h"

GeminiClient& GeminiClient::shared() {
    static auto* client = new GeminiClient();  // deliberately never destroyed
    return *client;
}

void GeminiClient::cancel() {}

void GeminiClient::transcribe(const QUrl&, const QString&, bool, Completion completion) {
    MainQueue::runInBackground([completion] {
        completion(Result::failure(GeminiError::system(
            AppError{QStringLiteral("GeminiClient"), 1, QStringLiteral("Gemini is not available in this build.")})));
    });
}

void GeminiClient::translate(const QString&, const QStringList&, const QString&, int, TranslationCompletion completion) {
    MainQueue::runInBackground([completion] { completion(std::nullopt); });
}
