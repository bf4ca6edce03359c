/*
 * Sends a recording to OpenAI's transcription endpoint as a multipart upload taken directly from
 * the recording's file, and turns the reply into text or an OpenAITranscriptionError. transcribe
 * cancels any task in flight, takes a token from m_activeTask, adds the form fields and the file
 * part, and starts a transport task whose reply goes to handleReply. handleReply clears the token,
 * then checks the transport error, the presence of a status, the size limit and the status range
 * in that order. validateAPIKey is an independent GET on the model list.
 */
#include "engines/cloud/OpenAIClient.h"

#include "engines/cloud/CloudJson.h"
#include "engines/cloud/CloudReplyLimits.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/CloudTranscriptionReplies.h"
#include "engines/cloud/MultipartFormBody.h"
#include "platform/HttpTransport.h"
#include "transcription/CleanupRules.h"

#include <QJsonObject>
#include <QUuid>
#include <atomic>

namespace {
std::atomic<OpenAIClient*> g_override{nullptr};

// Trims the key itself, so a key pasted with surrounding spaces is sent without them.
QByteArray bearer(const QString& apiKey) {
    return QByteArrayLiteral("Bearer ") + apiKey.trimmed().toUtf8();
}
}  // namespace

OpenAIClient& OpenAIClient::shared() {
    if (OpenAIClient* client = g_override.load()) return *client;
    static OpenAIClient* instance = new OpenAIClient();  // deliberately leaked
    return *instance;
}

void OpenAIClient::setSharedForTesting(OpenAIClient* client) {
    g_override.store(client);
}

OpenAIClient::OpenAIClient(HttpTransport* transport) : m_transport(transport) {}

HttpTransport& OpenAIClient::transport() const {
    return m_transport ? *m_transport : HttpTransport::shared();
}

// Only the text after the last dot counts: e.g. take.M4A gives audio/mp4, while recording.aiff or
// a name with no dot falls back to audio/wav.
QByteArray OpenAIClient::mimeType(const QUrl& audioURL) {
    const QString name = audioURL.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (extension == QLatin1String("mp3")) return "audio/mpeg";
    if (extension == QLatin1String("m4a") || extension == QLatin1String("mp4")) return "audio/mp4";
    if (extension == QLatin1String("flac")) return "audio/flac";
    if (extension == QLatin1String("ogg")) return "audio/ogg";
    if (extension == QLatin1String("webm")) return "audio/webm";
    return "audio/wav";
}

// E.g. vocabulary {"Ada", "Linus"} appends " Expected names and terms: Ada, Linus."; the terms are
// neither trimmed nor deduplicated.
QString OpenAIClient::prompt(bool isSmart, const QStringList& customVocabulary) {
    QString text = cleanupInstruction(isSmart);
    if (!customVocabulary.isEmpty())
        text += QStringLiteral(" Expected names and terms: ") + customVocabulary.join(QStringLiteral(", ")) +
                QLatin1Char('.');
    return text;
}

void OpenAIClient::cancel() {
    m_activeTask.cancel();
}

void OpenAIClient::transcribe(const QUrl& audioURL, const QString& apiKey, bool isSmart,
                              const QStringList& customVocabulary, Completion completion) {
    // Any request still running is cancelled before the new token is taken.
    cancel();
    const InFlightRequest::Token token = m_activeTask.begin();
    HttpRequest request;
    request.method = "POST";
    request.url = CloudServiceHosts::httpsURL(CloudServiceHosts::openAI(), QStringLiteral("/v1/audio/transcriptions"));
    if (!request.url.isValid()) {
        completion(Result::failure(OpenAITranscriptionError::invalidURL()));
        return;
    }
    // The recording is read as it is sent, never held whole.
    const QString audioPath = audioURL.toLocalFile();
    // An unreadable file fails before any request is made.
    if (!CloudFiles::opens(audioPath)) {
        completion(Result::failure(OpenAITranscriptionError::unreadableAudio()));
        return;
    }

    MultipartFormBody body("MurmeloBoundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    body.appendField("model", "gpt-transcribe");
    body.appendField("response_format", "json");
    body.appendField("prompt", prompt(isSmart, customVocabulary).toUtf8());
    // A URL with no file name is sent under the name recording.wav.
    const QString fileName = audioURL.fileName().isEmpty() ? QStringLiteral("recording.wav") : audioURL.fileName();
    body.appendFile("file", fileName, mimeType(audioURL), audioPath);

    request.headers = {{"Authorization", bearer(apiKey)}, {"Content-Type", body.contentType()}};
    body.finishInto(request);
    request.timeoutMilliseconds = kTranscriptionTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kTranscriptBytes;

    auto task = transport().dataTask(std::move(request), [this, token, completion](const HttpResponse& response) {
        handleReply(token, response, completion);
    });
    // A task that cannot be started still reports, as a cancellation error, instead of ending
    // silently.
    if (!m_activeTask.start(token, task))
        completion(Result::failure(OpenAITranscriptionError::system(HttpTransport::makeError(HttpTransport::kCancelled))));
}

void OpenAIClient::handleReply(InFlightRequest::Token token, const HttpResponse& response, Completion completion) {
    m_activeTask.clear(token);
    if (response.error) {
        completion(Result::failure(OpenAITranscriptionError::system(*response.error)));
        return;
    }
    // A reply with no status fails even without a transport error, and this is checked before the
    // size limit.
    if (!response.statusCode) {
        completion(Result::failure(OpenAITranscriptionError::invalidResponse()));
        return;
    }
    if (response.bodyTooLarge) {
        completion(Result::failure(OpenAITranscriptionError::replyTooLarge()));
        return;
    }
    const int status = *response.statusCode;
    // Any 2xx is success: e.g. a 201 with a JSON body is read as a transcript, while a 204 with no
    // body reports noData.
    if (status >= 200 && status <= 299) {
        if (response.body.isEmpty()) {
            completion(Result::failure(OpenAITranscriptionError::noData()));
            return;
        }
        const std::optional<QString> text = CloudTranscriptionReplies::openAIText(response.body);
        if (!text) {
            completion(Result::failure(OpenAITranscriptionError::invalidJSON()));
            return;
        }
        completion(Result::success(*text));
        return;
    }
    // Every other status, 1xx and 3xx included, becomes apiError with whatever message the reply
    // yields.
    completion(Result::failure(
        OpenAITranscriptionError::apiError(status, CloudTranscriptionReplies::openAIErrorMessage(response.body))));
}

// Not tracked by m_activeTask, so cancel does not affect it.
void OpenAIClient::validateAPIKey(const QString& apiKey, KeyCheckCompletion completion) {
    HttpRequest request;
    request.method = "GET";
    request.url = CloudServiceHosts::httpsURL(CloudServiceHosts::openAI(), QStringLiteral("/v1/models"));
    if (!request.url.isValid()) {
        completion(false);
        return;
    }
    request.headers = {{"Authorization", bearer(apiKey)}};
    request.timeoutMilliseconds = kKeyCheckTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kModelListBytes;
    transport()
        .dataTask(std::move(request),
                  [completion](const HttpResponse& response) {
                      // Only an exact 200 counts here, stricter than the 2xx range accepted for
                      // transcripts.
                      completion(!response.error && response.statusCode == 200 && !response.bodyTooLarge);
                  })
        ->resume();
}
