// The resumable upload of recordings too large to travel inline, and the deletion of
// the uploaded file once its transcription has ended.
#include "engines/cloud/GeminiClient.h"

#include "engines/cloud/CloudJson.h"
#include "engines/cloud/CloudTranscriptionReplies.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/GeminiRequests.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"

#include <QFile>
#include <QJsonObject>

namespace {
void log(const QString& text) {
    Log::line(QStringLiteral(" GeminiClient: ") + text);
}

// Error text for a failed step; a body that is not UTF-8 gives an empty string, so the message is
// only its prefix.
QString bodyText(const QByteArray& body) {
    return CloudJson::utf8Text(body).value_or(QString());
}
}  // namespace

// First upload step: learns the file's size, asks the service for an upload address, then hands on
// to finalizeUpload under the same token, so a cancel() between the two steps leaves the finalize
// request unsent.
void GeminiClient::startUpload(Token token, const QUrl& audioURL, const QString& apiKey, UploadCompletion completion) {
    const QString path = audioURL.toLocalFile();
    // The bytes are streamed from the file by the finalize request, never held in memory.
    QFile file(path);
    // A file that cannot be opened ends the transcription before anything is sent; clear drops the
    // stored request only if this token is still current.
    if (!file.open(QIODevice::ReadOnly)) {
        m_activeTask.clear(token);
        completion(GeminiError::system(CloudFiles::unreadable(path)));
        return;
    }
    const qint64 byteCount = file.size();
    file.close();

    HttpRequest request = GeminiRequests::uploadStart(byteCount, apiKey);
    if (!request.url.isValid()) {
        m_activeTask.clear(token);
        completion(GeminiError::invalidURL());
        return;
    }
    auto task = transport().dataTask(std::move(request), [=, this](const HttpResponse& response) {
        if (auto failure = exchangeFailure(response)) {
            completion(*failure);
            return;
        }
        // Past exchangeFailure the reply is read as carrying a status; only 200 accepts the start
        // step.
        if (*response.statusCode != 200) {
            completion(GeminiError::apiError(*response.statusCode, QStringLiteral("Init failed: ") + bodyText(response.body)));
            return;
        }
        const QString headerName = QStringLiteral("X-Goog-Upload-URL");
        const auto header = response.header(headerName.toLatin1());
        // The address comes from the reply header, trimmed and parsed strictly; a missing header
        // gives an empty, invalid URL, reported like a refused address as headerMissing.
        const QUrl uploadURL = header ? QUrl(QString::fromUtf8(*header).trimmed(), QUrl::StrictMode) : QUrl();
        // The audio goes only over https; an address of any other kind is refused.
        if (!uploadURL.isValid() || uploadURL.scheme() != QLatin1String("https") || uploadURL.host().isEmpty()) {
            completion(GeminiError::headerMissing(headerName));
            return;
        }
        finalizeUpload(token, uploadURL, path, byteCount, completion);
    });
    // When cancel() has made the token stale the task is never resumed and the completion gets the
    // cancellation error at once, on this thread.
    if (!m_activeTask.start(token, task)) completion(cancellationError());
}

void GeminiClient::finalizeUpload(Token token, const QUrl& uploadURL, const QString& filePath, qint64 byteCount,
                                  UploadCompletion completion) {
    auto task = transport().dataTask(
        GeminiRequests::uploadFinalize(uploadURL, filePath, byteCount), [completion](const HttpResponse& response) {
            if (auto failure = exchangeFailure(response)) {
                completion(*failure);
                return;
            }
            const int status = *response.statusCode;
            // The finalize step accepts 200 or 201; its JSON must then name the uploaded file, or
            // the result is invalidJSON.
            if (status != 200 && status != 201) {
                completion(GeminiError::apiError(status, QStringLiteral("Upload failed: ") + bodyText(response.body)));
                return;
            }
            const auto parsed = bodyDocument(response.body);
            if (const GeminiError* failure = std::get_if<GeminiError>(&parsed)) {
                completion(*failure);
                return;
            }
            const std::optional<QString> uri =
                CloudTranscriptionReplies::geminiUploadedFileURI(std::get<QJsonDocument>(parsed));
            if (!uri) {
                completion(GeminiError::invalidJSON());
                return;
            }
            // The success value is the file's URI, which the transcription then refers to.
            completion(*uri);
        });
    if (!m_activeTask.start(token, task)) completion(cancellationError());
}

void GeminiClient::deleteUploadedFile(const QString& fileURI, const QString& apiKey) {
    const QUrl url(fileURI, QUrl::StrictMode);
    // The key goes only to the Gemini service itself, over https.
    if (!CloudServiceHosts::isOnHost(url, CloudServiceHosts::gemini())) {
        log(QStringLiteral("Not deleting the uploaded file: its address is not on the Gemini service."));
        return;
    }
    // Fire and forget: the reply is ignored and the task is tied to no token, so cancel() does not
    // stop it.
    transport().dataTask(GeminiRequests::deleteFile(url, apiKey), [](const HttpResponse&) {})->resume();
}
