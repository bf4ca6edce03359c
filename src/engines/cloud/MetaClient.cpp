/*
 * Sends a recording to Meta's transcription endpoint and turns the reply into text or a MetaError.
 * transcribe checks the trimmed key and the endpoint URL, converts the audio through
 * convertToUploadWAV, builds a multipart body of a JSON description plus the converted file, and
 * hands it to the transport. The reply comes back through handleResponse, which checks the
 * transport error, size, status and body in turn. m_activeTask hands out a token at the start of
 * each request; the same token is passed to start and clear, and cancel acts through it. The
 * temporary WAV is removed once the reply arrives, or at once if the request cannot be built or
 * started. validateAPIKey is a separate GET on the model list.
 */
#include "engines/cloud/MetaClient.h"

#include "engines/cloud/CloudJson.h"
#include "engines/cloud/CloudReplyLimits.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/CloudTranscriptionReplies.h"
#include "engines/cloud/MultipartFormBody.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUuid>
#include <atomic>

namespace {
// When set, shared() returns this client instead of the one made on first use; it is stored and
// loaded atomically.
std::atomic<MetaClient*> g_override{nullptr};

void log(const QString& text) {
    Log::line(QStringLiteral(" MetaClient: ") + text);
}

// Expects a key the caller has already trimmed; both callers in this file trim before calling.
QByteArray bearer(const QString& trimmedKey) {
    return QByteArrayLiteral("Bearer ") + trimmedKey.toUtf8();
}
}  // namespace

// A test override wins on every call; storing nullptr again falls back to the single instance.
MetaClient& MetaClient::shared() {
    if (MetaClient* client = g_override.load()) return *client;
    static MetaClient* instance = new MetaClient();  // deliberately leaked
    return *instance;
}

void MetaClient::setSharedForTesting(MetaClient* client) {
    g_override.store(client);
}

MetaClient::MetaClient(HttpTransport* transport)
    : m_endpointURL(QStringLiteral("https://") + CloudServiceHosts::meta() + QStringLiteral("/v1/asr/transcribe")),
      m_transport(transport) {}

QString MetaClient::endpointURL() const {
    return m_endpointURL;
}

HttpTransport& MetaClient::transport() const {
    // Resolved on each call, so a client built without a transport follows whatever
    // HttpTransport::shared() returns at that moment.
    return m_transport ? *m_transport : HttpTransport::shared();
}

void MetaClient::transcribe(const QUrl& audioURL, const QString& apiKey, bool diarize, const QStringList& keywords,
                            Completion completion) {
    // A key of only whitespace counts as missing, and the trimmed key is the one sent.
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        completion(Result::failure(MetaError::missingAPIKey()));
        return;
    }
    // StrictMode rejects malformed endpoint text; a URL that parses but has no host, such as a
    // bare path, is refused as well.
    const QUrl url(m_endpointURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        completion(Result::failure(MetaError::invalidURL()));
        return;
    }

    // The variant holds the converted file's URL or one of two error types; each error is reported
    // as a MetaError before any request exists.
    const Conversion conversion = convertToUploadWAV(audioURL);
    if (const MetaError* error = std::get_if<MetaError>(&conversion)) {
        completion(Result::failure(*error));
        return;
    }
    // The audio layer's AppError is wrapped as audioConversionFailed, keeping only its
    // description.
    if (const AppError* error = std::get_if<AppError>(&conversion)) {
        completion(Result::failure(MetaError::audioConversionFailed(error->description)));
        return;
    }
    // The converted file is read as it is sent, and removed once the request is over, whatever
    // the outcome.
    const QString convertedPath = std::get<QUrl>(conversion).toLocalFile();
    // No request will own a file that cannot be opened, so it is removed here.
    if (!CloudFiles::opens(convertedPath)) {
        QFile::remove(convertedPath);
        completion(Result::failure(MetaError::parsingError(QStringLiteral("Unable to read converted audio file."))));
        return;
    }
    const qint64 wavSize = QFileInfo(convertedPath).size();

    QJsonObject description{{QStringLiteral("model"), QStringLiteral("muse-voice-transcribe-1.0")},
                            {QStringLiteral("audioEncoding"), QStringLiteral("WAV")},
                            {QStringLiteral("mode"), diarize ? QStringLiteral("DIARIZATION") : QStringLiteral("PUSH_TO_TALK")}};
    // Keywords are trimmed and blanks dropped: e.g. {" alpha ", "", "  "} sends ["alpha"], and an
    // all-blank list leaves out the keywords field entirely.
    QJsonArray cleanedKeywords;
    for (const QString& keyword : keywords)
        if (const QString trimmed = keyword.trimmed(); !trimmed.isEmpty()) cleanedKeywords.append(trimmed);
    if (!cleanedKeywords.isEmpty()) {
        description.insert(QStringLiteral("keywords"), cleanedKeywords);
        log(QStringLiteral("Context biasing active with %1 custom keywords.").arg(cleanedKeywords.size()));
    }

    MultipartFormBody body("Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    // The JSON part must come before appendFile, since anything appended after the file part is
    // sent after the file's bytes.
    body.appendPart("request", "application/json", QJsonDocument(description).toJson(QJsonDocument::Compact));
    body.appendFile("audio", QStringLiteral("recording.wav"), "audio/wav", convertedPath);

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    // The Content-Type value carries the same boundary the body was built with.
    request.headers = {{"Authorization", bearer(key)}, {"Accept", "application/json"}, {"Content-Type", body.contentType()}};
    body.finishInto(request);
    request.timeoutMilliseconds = kTranscriptionTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kTranscriptBytes;

    log(QStringLiteral("Transcribing audio via Meta Muse Voice Transcribe (%1 KB)...").arg(wavSize / 1024));
    const InFlightRequest::Token token = m_activeTask.begin();
    // The callback captures this, so the client must outlive the task; the converted file is
    // removed before the reply is examined.
    auto task = transport().dataTask(std::move(request), [this, token, diarize, completion,
                                                          convertedPath](const HttpResponse& response) {
        QFile::remove(convertedPath);
        handleResponse(token, response, diarize, completion);
    });
    if (!m_activeTask.start(token, task)) QFile::remove(convertedPath);  // never sent, so never completed
}

void MetaClient::handleResponse(InFlightRequest::Token token, const HttpResponse& response, bool diarize,
                                Completion completion) {
    // The token's slot is cleared before any outcome is reported, the cancelled one included.
    m_activeTask.clear(token);
    if (response.error) {
        // A cancellation returns without calling the completion.
        if (response.isCancelled()) {
            log(QStringLiteral("Task cancelled by user."));
            return;
        }
        log(QStringLiteral("Request error: ") + response.error->description);
        completion(Result::failure(MetaError::network(*response.error)));
        return;
    }
    if (response.bodyTooLarge) {
        log(QStringLiteral("Response too large; it was not read."));
        completion(Result::failure(MetaError::replyTooLarge()));
        return;
    }
    // A missing status and a 200 with an empty body both count as no data; a non-200 with an empty
    // body goes on to the API error branch with the default message.
    if (!response.statusCode || (*response.statusCode == 200 && response.body.isEmpty())) {
        completion(Result::failure(MetaError::noData()));
        return;
    }
    const int status = *response.statusCode;
    if (status != 200) {
        const QString message = CloudTranscriptionReplies::metaErrorMessage(response.body).value_or(QStringLiteral("Meta returned an error response."));
        // Only the status is logged; the service's message reaches the user through the error, not
        // the log.
        log(QStringLiteral("API error %1. Provider response content was redacted.").arg(status));
        completion(Result::failure(MetaError::apiError(status, message)));
        return;
    }

    // Either a reason string when the reply could not be read, or the transcript with the reply
    // shape it came from.
    const auto read = CloudTranscriptionReplies::metaTranscript(response.body, diarize);
    if (const QString* reason = std::get_if<QString>(&read)) {
        completion(Result::failure(MetaError::parsingError(*reason)));
        return;
    }
    using Source = CloudTranscriptionReplies::MetaTranscript::Source;
    const auto& transcript = std::get<CloudTranscriptionReplies::MetaTranscript>(read);
    // The log line names which reply shape gave the text; the completion gets the text the same
    // way in every case.
    switch (transcript.source) {
    case Source::textField: log(QStringLiteral("Transcription successful (single text field)!")); break;
    case Source::transcriptField: log(QStringLiteral("Transcription successful (transcript field)!")); break;
    case Source::turns:
        log(QStringLiteral("Transcription successful (%1 turns parsed, diarization=%2)!")
                .arg(transcript.turnCount)
                .arg(diarize ? QStringLiteral("true") : QStringLiteral("false")));
        break;
    case Source::rawText: log(QStringLiteral("Transcription successful (raw text response)!")); break;
    }
    completion(Result::success(transcript.text));
}

void MetaClient::cancel() {
    // Logged under the lock, before the cancelled task can report its own line.
    m_activeTask.cancel([] { log(QStringLiteral("Cancelling active network task...")); });
}

// This request is not tracked by m_activeTask, so cancel cannot stop it.
void MetaClient::validateAPIKey(const QString& apiKey, KeyCheckCompletion completion) {
    const QString key = apiKey.trimmed();
    const QUrl url = CloudServiceHosts::httpsURL(CloudServiceHosts::meta(), QStringLiteral("/v1/models"));
    if (key.isEmpty() || !url.isValid()) {
        completion(false);
        return;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Authorization", bearer(key)}};
    request.timeoutMilliseconds = kKeyCheckTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kModelListBytes;
    transport()
        .dataTask(std::move(request),
                  [completion](const HttpResponse& response) {
                      // True only for an exact 200 read in full; e.g. a 401, a transport error or
                      // an oversized model list gives false.
                      completion(!response.error && response.statusCode == 200 && !response.bodyTooLarge);
                  })
        ->resume();
}
