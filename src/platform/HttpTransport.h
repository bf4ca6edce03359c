#pragma once

#include "platform/AppError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One HTTPS request. The body is held in memory, or streamed from a file between bytes held
// in memory (a form's head and tail), so that a large upload never needs a copy of the file in
// memory: either is read only a little ahead of what has left for the server.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    QString bodyFilePath;  // when set, the body is `body`, this file's contents, then `bodyAfterFile`
    // The request fails with kTimedOut when no byte moves in either direction for this long
    // (an upload moves while its bytes leave for the server, however slowly), and also when the reply's headers have not all arrived this long after the body was
    // sent, however they trickle in (a provider answers only once its work is done). Headers
    // larger than ReplyHeaderGuard::kMaxHeaderBytes fail with kBadServerResponse.
    int timeoutMilliseconds = 60000;
    // Every reply body is capped: one longer than this is not read past the cap; the
    // response then carries the status and headers, an empty body and bodyTooLarge. A body
    // sent compressed counts by its inflated size and by its compressed size, each against
    // the cap. The default fits a small JSON reply; a client expecting more sets the cap of
    // its kind.
    static constexpr qint64 kDefaultMaxResponseBytes = 1 << 20;
    qint64 maxResponseBytes = kDefaultMaxResponseBytes;
    QByteArray bodyAfterFile{};  // sent after the file of bodyFilePath

    QByteArray header(const QByteArray& name) const;
};

// What came back: a transport error, or an HTTP status with its headers and body.
struct HttpResponse {
    // Set when the exchange failed before a whole reply arrived: the connection closed before
    // the body's end or, with a status below 400, anything else went wrong with the body (a
    // compressed one that does not inflate, say). A reply with an error status (400 and
    // above) is a reply its caller reads, whatever error the network layer ties to it.
    std::optional<AppError> error;
    std::optional<int> statusCode;   // absent when no HTTP response arrived
    HttpHeaders headers;
    QByteArray body;
    bool bodyTooLarge = false;  // the body passed the request's maxResponseBytes and was dropped

    // The first header of that name, compared without regard to letter case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    bool isCancelled() const;
};

// A request that has been created but may not have started yet. resume() sends it;
// cancel() stops it, and its completion then reports kCancelled.
class HttpTask {
public:
    virtual ~HttpTask() = default;
    virtual void resume() = 0;
    virtual void cancel() = 0;
};

// The HTTPS client every cloud client talks through. Completions run exactly once, on
// the transport's own network thread (never the caller's), whatever the outcome.
// Redirects are never followed: a 3xx reply is handed back as it is, so a key sent in
// a header never travels to another host.
class HttpTransport {
public:
    using Completion = std::function<void(const HttpResponse&)>;

    // Transport error codes, in the domain kErrorDomain (the URL-loading system's values).
    static constexpr const char* kErrorDomain = "HttpTransport";
    static constexpr int kCancelled = -999;
    static constexpr int kBadURL = -1000;
    static constexpr int kTimedOut = -1001;
    static constexpr int kCannotFindHost = -1003;
    static constexpr int kCannotConnect = -1004;
    static constexpr int kBadServerResponse = -1011;
    static constexpr int kConnectionLost = -1005;
    static constexpr int kFileUnreadable = -1100;
    // The file of bodyFilePath was not the size it had when the request started, once read.
    static constexpr int kFileChangedWhileSent = -1021;
    static constexpr int kSecureConnectionFailed = -1200;
    // The application's proxy failed, not the server (the proxy range of the same system).
    static constexpr int kCannotConnectToProxy = 310;
    static constexpr int kProxyAuthenticationRequired = 311;
    static constexpr int kCannotFindProxyHost = 312;
    // The proxy answered the tunnel request with a status other than success or 407.
    static constexpr int kProxyRefusedConnection = 313;
    // The proxy's answer to the tunnel request went on past the bound of a reply's headers.
    static constexpr int kProxyAnswerTooLarge = 314;
    // The port given as a SOCKS5 proxy answered in another protocol.
    static constexpr int kProxyNotSocks5 = 315;
    static constexpr int kUnknown = -1;
    static AppError makeError(int code);
    // kProxyRefusedConnection, naming the status (none when 0) and reason the proxy answered with.
    static AppError makeProxyRefusal(int status, const QString& reason);

    static HttpTransport& shared();
    static void setSharedForTesting(HttpTransport* transport);

    virtual ~HttpTransport() = default;
    virtual std::shared_ptr<HttpTask> dataTask(HttpRequest request, Completion completion) = 0;
};

// The one backend behind HttpTransport::shared() on this platform; it stops its own work
// when the application object goes away.
HttpTransport* createPlatformHttpTransport();
