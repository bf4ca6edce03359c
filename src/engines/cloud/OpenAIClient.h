#pragma once

#include "engines/cloud/InFlightRequest.h"
#include "engines/cloud/OpenAITranscriptionError.h"
#include "engines/cloud/TranscriptionResult.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class HttpTransport;
struct HttpResponse;

// Sends one recording to OpenAI's audio transcription endpoint as a multipart upload.
// No retries, no fallback model, no log lines. The completion runs on the transport's
// network thread (or on the caller's thread for a failure found before sending).
class OpenAIClient {
public:
    using Result = TranscriptionResult<OpenAITranscriptionError>;
    using Completion = std::function<void(const Result&)>;
    using KeyCheckCompletion = std::function<void(bool)>;

    static constexpr int kTranscriptionTimeoutMilliseconds = 120000;
    static constexpr int kKeyCheckTimeoutMilliseconds = 15000;

    static OpenAIClient& shared();
    static void setSharedForTesting(OpenAIClient* client);

    // `transport` is not owned; nullptr uses HttpTransport::shared() at each call.
    explicit OpenAIClient(HttpTransport* transport = nullptr);

    void transcribe(const QUrl& audioURL, const QString& apiKey, bool isSmart, const QStringList& customVocabulary,
                    Completion completion);
    void cancel();
    void validateAPIKey(const QString& apiKey, KeyCheckCompletion completion);

    // The audio's declared type, by the file's extension in lower case.
    static QByteArray mimeType(const QUrl& audioURL);
    // The cleanup instruction, then the vocabulary sentence when there is one.
    static QString prompt(bool isSmart, const QStringList& customVocabulary);

private:
    void handleReply(InFlightRequest::Token token, const HttpResponse& response, Completion completion);
    HttpTransport& transport() const;

    HttpTransport* m_transport = nullptr;
    InFlightRequest m_activeTask;
};
