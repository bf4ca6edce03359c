/*
 * Runs Gemini transcriptions. Recordings under 14 MiB go inline as base64 in one generateContent
 * request; larger ones are uploaded through the File API, transcribed by URI, and the uploaded
 * file is deleted afterwards. Attempt n uses GeminiRequests::transcriptionModel(n), and failures
 * move to the next model until kTranscriptionModelCount models have been tried. The token from
 * m_activeTask.begin() ties every request and retry to one transcription, so cancel() or a new
 * transcribe() stops the old chain. The transport can be injected and the shared instance
 * replaced, both for tests.
 */
#include "engines/cloud/GeminiClient.h"

#include "engines/cloud/CloudJson.h"
#include "engines/cloud/CloudTranscriptionReplies.h"
#include "engines/cloud/GeminiRequests.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QFileInfo>
#include <QJsonObject>
#include <atomic>

namespace {
std::atomic<GeminiClient*> g_override{nullptr};

void log(const QString& text) {
    Log::line(QStringLiteral(" GeminiClient: ") + text);
}
}  // namespace

GeminiClient& GeminiClient::shared() {
    // The test override is atomic, so one set from a test thread is seen here.
    if (GeminiClient* client = g_override.load()) return *client;
    // Built once on first use, which C++ makes thread-safe for a function-local static, and never
    // deleted.
    static GeminiClient* instance = new GeminiClient();  // deliberately leaked
    return *instance;
}

void GeminiClient::setSharedForTesting(GeminiClient* client) {
    g_override.store(client);
}

GeminiClient::GeminiClient(HttpTransport* transport) : m_transport(transport) {}

HttpTransport& GeminiClient::transport() const {
    // With no injected transport, the process-wide one is used.
    return m_transport ? *m_transport : HttpTransport::shared();
}

GeminiError GeminiClient::cancellationError() {
    return GeminiError::system(HttpTransport::makeError(HttpTransport::kCancelled));
}

void GeminiClient::startGenerateContent(Token token, const QString& model, const QString& apiKey, QByteArray body,
                                        const Completion& completion, std::function<void(const HttpResponse&)> onReply) {
    HttpRequest request = GeminiRequests::generateContent(model, apiKey, std::move(body));
    // A model or key that does not form a valid address fails at once, with no network request.
    if (!request.url.isValid()) {
        completion(Result::failure(GeminiError::invalidURL()));
        return;
    }
    auto task = transport().dataTask(std::move(request), std::move(onReply));
    // When m_activeTask does not accept the task for this token, the caller gets the transport's
    // cancellation error instead of a reply.
    if (!m_activeTask.start(token, task)) completion(Result::failure(cancellationError()));
}

std::optional<GeminiError> GeminiClient::failedStatus(int status, const QByteArray& body, const QString& model, int attempt,
                                                      const std::function<void()>& retry) {
    const QString message = CloudTranscriptionReplies::geminiErrorMessage(body);
    log(QStringLiteral("API error status %1 for %2. Provider response content was redacted.").arg(status).arg(model));
    // Attempt k retries while k + 1 is below the model count. The retry returns none so the caller
    // does not complete, and only the last model's status reaches the user, with the provider
    // message.
    if (attempt + 1 < GeminiRequests::kTranscriptionModelCount) {
        log(QStringLiteral("Retrying automatically with fallback model %1...").arg(GeminiRequests::transcriptionModel(attempt + 1)));
        retry();
        return std::nullopt;
    }
    return GeminiError::apiError(status, QStringLiteral("Transcription failed: ") + message);
}

std::optional<GeminiError> GeminiClient::exchangeFailure(const HttpResponse& response) {
    // The order matters: a transport error comes first, then a missing status (no HTTP response),
    // then an oversized body. An oversized body is therefore reported as too large whatever its
    // status.
    if (response.error) return GeminiError::system(*response.error);
    if (!response.statusCode) return GeminiError::invalidResponse();
    if (response.bodyTooLarge) return GeminiError::replyTooLarge();
    return std::nullopt;
}

std::variant<QJsonDocument, GeminiError> GeminiClient::bodyDocument(const QByteArray& body) {
    // An empty body is reported as no data instead of being handed to the parser.
    if (body.isEmpty()) return GeminiError::noData();
    auto parsed = CloudJson::parse(body);
    if (const AppError* error = std::get_if<AppError>(&parsed)) return GeminiError::system(*error);
    return std::get<QJsonDocument>(parsed);
}

void GeminiClient::cancel() {
    // Logged only when a request exists: a cancel with nothing in flight (the menu's cancel
    // of another engine's job, the start of a transcription) says nothing.
    // Whatever follow-up was already decided no longer sends either.
    m_activeTask.cancel([] { log(QStringLiteral("Cancelling active network task...")); });
}

void GeminiClient::validateAPIKey(const QString& apiKey, KeyCheckCompletion completion) {
    // Only a status of 200 with a complete body counts as a valid key. The check does not use
    // m_activeTask, so it neither cancels nor is cancelled by a transcription.
    auto task = transport().dataTask(GeminiRequests::listModels(apiKey), [completion](const HttpResponse& response) {
        completion(!response.error && response.statusCode == 200 && !response.bodyTooLarge);
    });
    task->resume();
}

void GeminiClient::transcribe(const QUrl& audioURL, const QString& apiKey, bool isSmart, Completion completion) {
    // The previous chain is cancelled before begin() issues the new token, so its pending reply or
    // retry sends nothing further.
    cancel();
    const Token token = m_activeTask.begin();
    const QString path = audioURL.toLocalFile();
    // Only the size decides the route; the upload streams from the file and reports a
    // file it cannot read itself.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        log(QStringLiteral("Failed to read local audio data: ") + CloudFiles::unreadable(path).description);
    } else if ((info.size() >> 21) <= 6) {
        // If reading the whole file fails, the code falls through to the upload route below.
        const auto audio = CloudFiles::readAll(path);
        if (const AppError* error = std::get_if<AppError>(&audio)) {
            log(QStringLiteral("Failed to read local audio data: ") + error->description);
        } else {
            const QByteArray& bytes = std::get<QByteArray>(audio);
            log(QStringLiteral("Transcribing audio directly via inlineData (%1 KB)...").arg(bytes.size() / 1024));
            // Base64 makes the body about 4/3 of the file, so a 13 MiB file sends about 17.3 MiB.
            sendInlineRequest(token, bytes.toBase64(), apiKey, isSmart, 0, std::move(completion));
            return;
        }
    }
    log(QStringLiteral("Starting upload of audio file via File API: ") + audioURL.fileName());
    startUpload(token, audioURL, apiKey, [this, token, apiKey, isSmart, completion](const UploadResult& upload) {
        // An upload failure ends the chain here, since no file exists to delete.
        if (const GeminiError* error = std::get_if<GeminiError>(&upload)) {
            m_activeTask.clear(token);
            completion(Result::failure(*error));
            return;
        }
        const QString fileURI = std::get<QString>(upload);
        log(QStringLiteral("Upload succeeded. URI: ") + fileURI);
        sendFileRequest(token, fileURI, apiKey, isSmart, 0, [this, token, fileURI, apiKey, completion](const Result& result) {
            // The remote file is deleted whatever the result. Retries pass this completion along
            // unchanged, so deletion and clearing happen once, at the end of the chain.
            deleteUploadedFile(fileURI, apiKey);
            m_activeTask.clear(token);
            completion(result);
        });
    });
}

void GeminiClient::sendInlineRequest(Token token, QByteArray base64Audio, QString apiKey, bool isSmart, int attempt,
                                     Completion completion) {
    const QString model = GeminiRequests::transcriptionModel(attempt);
    // The prompt settings are read again on each attempt, so a retry uses the current settings.
    const GeminiRequests::PromptSettings settings = GeminiRequests::readPromptSettings();
    log(QStringLiteral("Sending inline generateContent request to %1 (phoneticMode: %2)").arg(model).arg(settings.phoneticMode));
    startGenerateContent(token, model, apiKey,
                         GeminiRequests::inlineBody(base64Audio, GeminiRequests::inlinePrompt(isSmart, settings)), completion,
                         [=, this](const HttpResponse& response) {
                             handleInlineReply(token, response, model, base64Audio, apiKey, isSmart, attempt, completion);
                         });
}

void GeminiClient::handleInlineReply(Token token, const HttpResponse& response, const QString& model,
                                     QByteArray base64Audio, QString apiKey, bool isSmart, int attempt,
                                     Completion completion) {
    const bool hasNext = attempt + 1 < GeminiRequests::kTranscriptionModelCount;
    const QString nextModel = GeminiRequests::transcriptionModel(attempt + 1);
    auto retry = [=, this] {
        // The retry is posted through MainQueue::runInBackground instead of being called inside
        // the reply handler, and it reuses the same token.
        MainQueue::runInBackground(
            [=, this] { sendInlineRequest(token, base64Audio, apiKey, isSmart, attempt + 1, completion); });
    };

    if (response.error) {
        // A transport error moves to the next model unless it was a cancellation; on cancellation
        // or the last model the error itself is reported.
        if (!response.isCancelled() && hasNext) {
            log(QStringLiteral("Request error (%1) for %2. Retrying with %3...")
                    .arg(response.error->description, model, nextModel));
            retry();
            return;
        }
        m_activeTask.clear(token);
        completion(Result::failure(GeminiError::system(*response.error)));
        return;
    }
    if (auto failure = exchangeFailure(response)) {
        m_activeTask.clear(token);
        completion(Result::failure(*failure));
        return;
    }
    if (*response.statusCode != 200) {
        // When failedStatus has scheduled a retry it returns none, and this handler returns
        // without completing or clearing the token.
        if (auto failure = failedStatus(*response.statusCode, response.body, model, attempt, retry)) {
            m_activeTask.clear(token);
            completion(Result::failure(*failure));
        }
        return;
    }

    // A 200 reply ends this request in m_activeTask before its body is read.
    m_activeTask.clear(token);
    const auto parsed = bodyDocument(response.body);
    if (const GeminiError* failure = std::get_if<GeminiError>(&parsed)) {
        completion(Result::failure(*failure));
        return;
    }
    const QJsonDocument& document = std::get<QJsonDocument>(parsed);
    // An error object inside a 200 reply moves to the next model like a failed status, and the
    // last model reports that error's own code and message.
    if (const auto replyError = CloudTranscriptionReplies::geminiReplyError(document)) {
        if (hasNext) {
            log(QStringLiteral("API reported an error for %1. Retrying with %2; response content was redacted.")
                    .arg(model, nextModel));
            retry();
            return;
        }
        completion(Result::failure(GeminiError::apiError(replyError->status, replyError->message)));
        return;
    }
    if (const auto transcript = CloudTranscriptionReplies::geminiCandidateText(document)) {
        log(QStringLiteral("Transcription successful with %1!").arg(model));
        completion(Result::success(*transcript));
        return;
    }
    log(QStringLiteral("Parsing failure for %1 (%2 response bytes; content redacted).").arg(model).arg(response.body.size()));
    // A reply with no usable text also moves to the next model; after the last model it fails as
    // invalid JSON.
    if (hasNext) {
        log(QStringLiteral("Retrying with %1...").arg(nextModel));
        retry();
        return;
    }
    completion(Result::failure(GeminiError::invalidJSON()));
}

void GeminiClient::sendFileRequest(Token token, QString fileURI, QString apiKey, bool isSmart, int attempt,
                                   Completion completion) {
    const QString model = GeminiRequests::transcriptionModel(attempt);
    const GeminiRequests::PromptSettings settings = GeminiRequests::readPromptSettings();
    log(QStringLiteral("Sending generateContent request to %1 (isSmart: %2, phoneticMode: %3)")
            .arg(model, isSmart ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(settings.phoneticMode));
    startGenerateContent(token, model, apiKey, GeminiRequests::fileBody(fileURI, GeminiRequests::filePrompt(isSmart, settings)),
                         completion, [=, this](const HttpResponse& response) {
                             handleFileReply(token, response, model, fileURI, apiKey, isSmart, attempt, completion);
                         });
}

void GeminiClient::handleFileReply(Token token, const HttpResponse& response, const QString& model, QString fileURI,
                                   QString apiKey, bool isSmart, int attempt, Completion completion) {
    // The completion from the upload flow clears the in-flight task and deletes the file.
    if (auto failure = exchangeFailure(response)) {
        completion(Result::failure(*failure));
        return;
    }
    if (*response.statusCode != 200) {
        // Only a non-200 status moves to the next model on this route.
        auto retry = [=, this] {
            MainQueue::runInBackground([=, this] { sendFileRequest(token, fileURI, apiKey, isSmart, attempt + 1, completion); });
        };
        if (auto failure = failedStatus(*response.statusCode, response.body, model, attempt, retry))
            completion(Result::failure(*failure));
        return;
    }
    const auto parsed = bodyDocument(response.body);
    if (const GeminiError* failure = std::get_if<GeminiError>(&parsed)) {
        completion(Result::failure(*failure));
        return;
    }
    // Error objects inside a 200 reply are not read separately here; such a body has no candidates
    // and ends below as invalid JSON.
    if (const auto transcript = CloudTranscriptionReplies::geminiCandidateText(std::get<QJsonDocument>(parsed))) {
        completion(Result::success(*transcript));
        return;
    }
    log(QStringLiteral("Parsing failure for %1 (%2 response bytes; content redacted).").arg(model).arg(response.body.size()));
    // A parse failure on this route is not retried.
    completion(Result::failure(GeminiError::invalidJSON()));
}
