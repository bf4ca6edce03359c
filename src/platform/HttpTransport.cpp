/*
 * Implements the shared pieces of the HTTP layer: header lookup that ignores letter case on
 * requests and responses, the mapping from transport error codes to AppError texts, and the shared
 * transport with its test override. Both header lookups scan in order and return the first match.
 * The request's lookup returns an empty array when the header is absent, while the response's
 * returns none, so an empty header value stays distinguishable there.
 */
#include "platform/HttpTransport.h"

#include <atomic>

namespace {
std::atomic<HttpTransport*> g_override{nullptr};
}

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// Only the kCancelled code counts; a response with no error, or with any other code, is not
// cancelled.
bool HttpResponse::isCancelled() const {
    return error && error->code == HttpTransport::kCancelled;
}

// Each known code gets a fixed sentence; any other code, kUnknown included, gets the generic text
// but keeps its own code in the error.
AppError HttpTransport::makeError(int code) {
    QString text;
    switch (code) {
    case kCancelled: text = QStringLiteral("cancelled"); break;
    case kBadURL: text = QStringLiteral("unsupported URL"); break;
    case kTimedOut: text = QStringLiteral("The request timed out."); break;
    case kCannotFindHost: text = QStringLiteral("A server with the specified hostname could not be found."); break;
    case kCannotConnect: text = QStringLiteral("Could not connect to the server."); break;
    case kConnectionLost: text = QStringLiteral("The network connection was lost."); break;
    case kBadServerResponse: text = QStringLiteral("The server's reply headers were larger than allowed."); break;
    case kFileUnreadable: text = QStringLiteral("The file to upload could not be read."); break;
    case kFileChangedWhileSent: text = QStringLiteral("The file to upload changed while it was sent."); break;
    case kSecureConnectionFailed:
        text = QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
        break;
    case kCannotConnectToProxy: text = QStringLiteral("Could not connect to the proxy server."); break;
    case kProxyAuthenticationRequired: text = QStringLiteral("The proxy server requires authentication."); break;
    case kCannotFindProxyHost: text = QStringLiteral("A proxy server with the specified hostname could not be found."); break;
    case kProxyRefusedConnection: text = QStringLiteral("The proxy server refused the connection."); break;
    case kProxyAnswerTooLarge:
        text = QStringLiteral("The proxy server's answer to the tunnel request was larger than allowed.");
        break;
    case kProxyNotSocks5: text = QStringLiteral("The proxy server did not answer as a SOCKS5 proxy."); break;
    default: text = QStringLiteral("An unknown network error occurred."); break;
    }
    return AppError{QString::fromLatin1(kErrorDomain), code, text};
}

// Example: status 403 with reason "Forbidden" reads "(403 Forbidden)", and 403 with no reason
// reads "(403)"; status 0 shows the reason text alone.
AppError HttpTransport::makeProxyRefusal(int status, const QString& reason) {
    AppError error = makeError(kProxyRefusedConnection);
    // A status of 0 is none (a SOCKS5 proxy's refusal is named by its reason alone).
    const QString named = status == 0     ? reason
                          : reason.isEmpty() ? QString::number(status)
                                             : QString::number(status) + u' ' + reason;
    error.description = QStringLiteral("The proxy server refused the connection (%1).").arg(named);
    return error;
}

// An installed override wins on every call. The platform transport is created only the first time
// it is needed without one, once under static initialization, and is never deleted.
HttpTransport& HttpTransport::shared() {
    if (HttpTransport* transport = g_override.load()) return *transport;
    static HttpTransport* instance = createPlatformHttpTransport();  // deliberately leaked
    return *instance;
}

void HttpTransport::setSharedForTesting(HttpTransport* transport) {
    g_override.store(transport);
}
