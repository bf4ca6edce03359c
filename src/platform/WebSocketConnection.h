#pragma once

#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

// One client WebSocket over TLS ("wss" only). It is made on, and calls back on, the thread
// that opens it, which must run an event loop. Text sent before the handshake completes is
// kept and sent, in order, once it does. Redirects are never followed.
//
// Test peers: the certificate authorities trusted for loopback hosts by the HTTPS transport
// are trusted here too, for loopback hosts only.
class WebSocketConnection {
public:
    struct Handlers {
        // One message, text (as its UTF-8 bytes) or binary.
        std::function<void(const QByteArray& message)> onMessage;
        // The handshake failed or timed out, a send or receive failed, or the peer closed
        // the connection. Called at most once; nothing follows it.
        std::function<void(const QString& description)> onFailure;
    };

    // Incoming messages and frames above this size end the connection.
    static constexpr qint64 kMaximumIncomingMessageBytes = 1 << 20;

    // Starts the handshake; the connection fails when it has not completed within
    // `handshakeTimeoutMilliseconds`.
    static std::unique_ptr<WebSocketConnection> open(const QUrl& url, const HttpHeaders& headers,
                                                     int handshakeTimeoutMilliseconds, Handlers handlers);

    virtual ~WebSocketConnection() = default;
    // Sends one text message (UTF-8). False when the connection has already ended.
    virtual bool sendText(const QByteArray& utf8) = 0;
    // Closes with code 1001 (going away) and no reason. No handler is called afterwards.
    virtual void close() = 0;
};
