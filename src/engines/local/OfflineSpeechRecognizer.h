#pragma once

#include "engines/local/OfflineSpeechRecognitionRequest.h"
#include "engines/local/OfflineSpeechTranscript.h"
#include "platform/AppError.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// On-device recognition of a recorded file (engine 1). Placeholder until the recognizer
// lands: every request fails with code 1.
class OfflineSpeechRecognizer {
public:
    static constexpr const char* kErrorDomain = "OfflineSpeechRecognizer";
    using Completion =
        std::function<void(const std::optional<OfflineSpeechTranscript>& transcript, const std::optional<AppError>& error)>;

    static std::shared_ptr<OfflineSpeechRecognitionRequest> recognize(const QString& filePath, Completion completion);

    OfflineSpeechRecognizer() = delete;
};
