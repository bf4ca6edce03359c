#pragma once

#include "engines/cloud/InFlightRequest.h"
#include "engines/cloud/MetaError.h"
#include "engines/cloud/TranscriptionResult.h"
#include "platform/AppError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

class HttpTransport;
struct HttpResponse;

// Meta's speech-to-text service: the recording is rewritten as 16 kHz mono 16-bit WAV and
// sent with a small JSON description as a multipart upload; the reply becomes text, with
// speaker labels when diarization is on. A cancelled request ends silently: its
// completion is never called.
class MetaClient {
public:
    using Result = TranscriptionResult<MetaError>;
    using Completion = std::function<void(const Result&)>;
    using KeyCheckCompletion = std::function<void(bool)>;
    // The converted file, or why it could not be made (a reason of ours or the audio
    // file layer's own error).
    using Conversion = std::variant<QUrl, MetaError, AppError>;

    static constexpr int kTranscriptionTimeoutMilliseconds = 60000;
    static constexpr int kKeyCheckTimeoutMilliseconds = 10000;
    static constexpr int kConversionBlockFrames = 8192;

    static MetaClient& shared();
    static void setSharedForTesting(MetaClient* client);

    // `transport` is not owned; nullptr uses HttpTransport::shared() at each call.
    explicit MetaClient(HttpTransport* transport = nullptr);

    QString endpointURL() const;

    // Converts the recording on the calling thread, then starts the request and returns.
    void transcribe(const QUrl& audioURL, const QString& apiKey, bool diarize, const QStringList& keywords,
                    Completion completion);
    void cancel();
    void validateAPIKey(const QString& apiKey, KeyCheckCompletion completion);

    // Writes the recording as 16 kHz mono 16-bit WAV into a new temporary file. A
    // conversion that fails part-way removes its file.
    static Conversion convertToUploadWAV(const QUrl& audioURL);

private:
    void handleResponse(InFlightRequest::Token token, const HttpResponse& response, bool diarize,
                        Completion completion);
    HttpTransport& transport() const;

    QString m_endpointURL;
    HttpTransport* m_transport = nullptr;
    InFlightRequest m_activeTask;
};
