#include "engines/cloud/MetaClient.h"

#include "platform/MainQueue.h"

MetaClient& MetaClient::shared() {
    static auto* client = new MetaClient();  // deliberately never destroyed
    return *client;
}

void MetaClient::transcribe(const QUrl&, const QString&, bool, const QStringList&, Completion completion) {
    MainQueue::runInBackground([completion] {
        completion(Result::failure(MetaError::network(
            AppError{QStringLiteral("MetaClient"), 1, QStringLiteral("Meta is not available in this build.")})));
    });
}

void MetaClient::cancel() {}
