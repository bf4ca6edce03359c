#pragma once

#include "engines/cloud/GeminiError.h"
#include "engines/cloud/InFlightRequest.h"
#include "engines/cloud/TranscriptionResult.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class HttpTask;
class HttpTransport;
struct HttpResponse;

// Transcribes recordings with Gemini and translates finished text. Audio below 14 MiB
// travels inline as base64; larger audio is uploaded first (resumable upload), referred
// to by its file address, and deleted from the service once the transcription ends.
// Each request walks a three-model chain when a model fails.
//
// Completions run on the transport's network thread or a background thread (or on the
// caller's thread for a failure found before sending); callers hand results to the main
// queue. One transcription is in flight at a time: transcribe() cancels the previous one.
class GeminiClient {
public:
    using Result = TranscriptionResult<GeminiError>;
    using Completion = std::function<void(const Result&)>;
    using TranslationCompletion = std::function<void(const std::optional<QString>&)>;
    using KeyCheckCompletion = std::function<void(bool)>;

    // Files of this many bytes or more are uploaded instead of sent inline.
    static constexpr qint64 kInlineLimitBytes = 14680064;

    static GeminiClient& shared();
    static void setSharedForTesting(GeminiClient* client);

    // `transport` is not owned; nullptr uses HttpTransport::shared() at each call.
    explicit GeminiClient(HttpTransport* transport = nullptr);

    // Stops the transcription in flight, including a fallback, upload step or file
    // request that was decided but not sent yet. Translations and key checks go on.
    void cancel();
    // True when the key lists the service's models (status 200).
    void validateAPIKey(const QString& apiKey, KeyCheckCompletion completion);
    void transcribe(const QUrl& audioURL, const QString& apiKey, bool isSmart, Completion completion);
    // The translation of `text` into the languages, labelled per language; none when it
    // cannot be had. Never cancelled by cancel(). `attempt` is 0 for every caller.
    void translate(const QString& text, const QStringList& targetLanguages, const QString& apiKey, int attempt,
                   TranslationCompletion completion);

private:
    using Token = InFlightRequest::Token;
    using UploadResult = std::variant<QString, GeminiError>;
    using UploadCompletion = std::function<void(const UploadResult&)>;

    void sendInlineRequest(Token token, QByteArray base64Audio, QString apiKey, bool isSmart, int attempt,
                           Completion completion);
    void handleInlineReply(Token token, const HttpResponse& response, const QString& model, QByteArray base64Audio,
                           QString apiKey, bool isSmart, int attempt, Completion completion);
    void sendFileRequest(Token token, QString fileURI, QString apiKey, bool isSmart, int attempt,
                         Completion completion);
    void handleFileReply(Token token, const HttpResponse& response, const QString& model, QString fileURI,
                         QString apiKey, bool isSmart, int attempt, Completion completion);
    void startUpload(Token token, const QUrl& audioURL, const QString& apiKey, UploadCompletion completion);
    void finalizeUpload(Token token, const QUrl& uploadURL, const QString& filePath, qint64 byteCount,
                        UploadCompletion completion);
    void deleteUploadedFile(const QString& fileURI, const QString& apiKey);
    void handleTranslationResponse(const HttpResponse& response, const QString& model, QString text,
                                   QStringList targetLanguages, QString apiKey, int attempt,
                                   TranslationCompletion completion);
    void retryTranslation(QString text, QStringList targetLanguages, QString apiKey, int attempt,
                          TranslationCompletion completion);

    // Sends one generateContent request of the transcription `token`; `onReply` gets its reply.
    void startGenerateContent(Token token, const QString& model, const QString& apiKey, QByteArray body,
                              const Completion& completion, std::function<void(const HttpResponse&)> onReply);
    // A reply whose status is not 200: logs it, then either moves on to the next model
    // through `retry` (and gives none) or gives the final error.
    static std::optional<GeminiError> failedStatus(int status, const QByteArray& body, const QString& model, int attempt,
                                                   const std::function<void()>& retry);
    // The failure of an exchange that brought no HTTP reply or one past its cap, when it is one.
    static std::optional<GeminiError> exchangeFailure(const HttpResponse& response);
    // A successful reply's body as JSON, or why it cannot be read (empty, not JSON).
    static std::variant<QJsonDocument, GeminiError> bodyDocument(const QByteArray& body);
    HttpTransport& transport() const;
    static GeminiError cancellationError();

    HttpTransport* m_transport = nullptr;
    InFlightRequest m_activeTask;
};
