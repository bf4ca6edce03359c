#include "engines/local/OfflineSpeechRecognizer.h"

#include "platform/MainQueue.h"

std::shared_ptr<OfflineSpeechRecognitionRequest> OfflineSpeechRecognizer::recognize(const QString&, Completion completion) {
    auto request = std::make_shared<OfflineSpeechRecognitionRequest>();
    MainQueue::async([request, completion] {
        if (request->isCancelled()) return;
        completion(std::nullopt, AppError{QString::fromLatin1(kErrorDomain), 1,
                                          QStringLiteral("On-device speech recognition is not available in this build.")});
    });
    return request;
}
