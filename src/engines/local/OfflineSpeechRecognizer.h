#pragma once

#include "engines/local/OfflineSpeechRecognitionRequest.h"
#include "engines/local/OfflineSpeechTranscript.h"
#include "engines/local/OfflineTranscriptAccumulator.h"
#include "platform/AppError.h"
#include "platform/Permissions.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

// On-device recognition of a recorded file (engine 1). It asks for the speech-recognition
// permission, recognizes the file with the recognizer of the current locale, merges partial
// and final results, and gives up after a time-out that grows with the file's length.
class OfflineSpeechRecognizer {
public:
    static constexpr const char* kErrorDomain = "OfflineSpeechRecognizer";

    // Receives either a transcript or an error; called on the main thread, at most once,
    // and never after the request was cancelled.
    using Completion =
        std::function<void(const std::optional<OfflineSpeechTranscript>& transcript, const std::optional<AppError>& error)>;

    // Starts the work and returns at once, before the permission is known.
    static std::shared_ptr<OfflineSpeechRecognitionRequest> recognize(const QString& filePath, Completion completion);
    static std::shared_ptr<OfflineSpeechRecognitionRequest> recognize(const QUrl& fileURL, Completion completion) {
        return recognize(fileURL.toLocalFile(), std::move(completion));
    }
    // One status line about on-device recognition for the current locale.
    static QString onDeviceStatusDescription();

    // max(30 + 3 × the file's duration, 60) seconds; 60 when the file cannot be read as audio.
    static double timeoutSeconds(const QString& filePath);
    // The errors made here (codes 1 to 5); code 2 names the locale.
    static AppError error(int code, const QString& localeIdentifier = {});

    // Test seam for the clock: schedules the time-out work item (by default on the main
    // queue after the given seconds). Pass {} to go back to the real clock.
    using TimeoutScheduler = std::function<std::shared_ptr<WorkItem>(double seconds, std::function<void()> block)>;
    static void setTimeoutSchedulerForTesting(TimeoutScheduler scheduler);

    OfflineSpeechRecognizer() = delete;

private:
    struct Recognition;

    static void startAuthorizedRecognition(AuthorizationStatus status,
                                           const std::shared_ptr<OfflineSpeechRecognitionRequest>& request,
                                           const Completion& completion, const QString& filePath);
    static void handleResult(const std::shared_ptr<Recognition>& recognition,
                             const std::optional<SpeechRecognitionResult>& result, const std::optional<AppError>& error);
    static void deliverPartialOnError(const std::shared_ptr<Recognition>& recognition, const QString& merged,
                                      const AppError& error);
    static void handleTimeout(const std::shared_ptr<Recognition>& recognition);
    static void deliverUnlessCancelled(const std::shared_ptr<OfflineSpeechRecognitionRequest>& request,
                                       const Completion& completion, const OfflineSpeechTranscript& transcript);
    static void deliverError(const std::shared_ptr<OfflineSpeechRecognitionRequest>& request,
                             const Completion& completion, const AppError& error);
};
