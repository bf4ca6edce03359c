#pragma once

#include "platform/AppError.h"
#include "platform/AudioBuffer.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// On-device speech recognition: recognizers per locale, requests fed from a file or
// from captured buffers, and tasks that deliver partial and final results.

struct SpeechRecognitionSegment {
    QString substring;
    double timestamp = 0;  // seconds from the start of the audio
    double duration = 0;
    double confidence = 0;
};

struct SpeechRecognitionResult {
    QString formattedString;  // the best transcription
    bool isFinal = false;
    std::vector<SpeechRecognitionSegment> segments;
};

// Options shared by both kinds of request.
struct SpeechRequestOptions {
    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = true;
    bool addsPunctuation = false;
    QStringList contextualStrings;  // words and names to favour
};

// A request fed with audio while it is captured. append() is called on the audio tap
// thread and never blocks; endAudio() says no more audio will come.
class SpeechAudioBufferRequest {
public:
    virtual ~SpeechAudioBufferRequest() = default;
    virtual void append(const AudioBuffer& buffer) = 0;
    virtual void endAudio() = 0;
    SpeechRequestOptions options;
};

// A running recognition. cancel() stops it promptly; no result is delivered after it returns.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

class SpeechRecognizer {
public:
    // Called for every partial and the final result, or once with an error.
    // Results are delivered on the main thread.
    using ResultHandler =
        std::function<void(const std::optional<SpeechRecognitionResult>& result, const std::optional<AppError>& error)>;

    virtual ~SpeechRecognizer() = default;

    // A recognizer for `locale`, or nullptr when no model for its language is installed.
    static std::shared_ptr<SpeechRecognizer> create(const QLocale& locale);
    // Test seam: replaces create() (pass {} to go back to the real backend).
    static void setFactoryForTesting(std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> factory);

    virtual QLocale locale() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;

    // Makes a request to feed with captured buffers.
    virtual std::shared_ptr<SpeechAudioBufferRequest> makeBufferRequest() = 0;
    // Recognizes a buffer request as its audio arrives.
    virtual std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                             ResultHandler handler) = 0;
    // Recognizes a whole audio file.
    virtual std::shared_ptr<SpeechRecognitionTask> recognizeFile(const QString& path,
                                                                 const SpeechRequestOptions& options,
                                                                 ResultHandler handler) = 0;
};

// The backend behind SpeechRecognizer::create() on this platform: a recognizer for `locale`,
// or nullptr when it has none for that language.
std::shared_ptr<SpeechRecognizer> createPlatformSpeechRecognizer(const QLocale& locale);
