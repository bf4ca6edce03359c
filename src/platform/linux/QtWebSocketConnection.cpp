#include "platform/WebSocketConnection.h"

#include "platform/linux/QtHttpTransport.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The description the URL-loading system gives these failures.
const char* kTimedOut = "The request timed out.";
const char* kConnectionLost = "The network connection was lost.";
const char* kBadURL = "unsupported URL";
// Said when the connection ends because a message passed kMaximumIncomingMessageBytes.
const char* kMessageTooLarge = "A message on the connection was larger than 1 MiB.";
static_assert(WebSocketConnection::kMaximumIncomingMessageBytes == 1 << 20, "the text above names the cap");

// A socket the connection no longer answers for stays alive until its close handshake ends.
constexpr int kClosingGraceMilliseconds = 3000;

class QtWebSocketConnection final : public WebSocketConnection {
public:
    QtWebSocketConnection(const QUrl& url, const HttpHeaders& headers, int timeoutMilliseconds, Handlers handlers)
        : m_handlers(std::move(handlers)), m_socket(new QWebSocket) {
        // A frame past the cap is refused by Qt before its payload is read. A message of many
        // frames is counted here: Qt's own message limit, only a backstop, ends the connection
        // as a protocol error that says nothing of the size.
        m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaximumIncomingMessageBytes));
        m_socket->setMaxAllowedIncomingMessageSize(quint64(2 * kMaximumIncomingMessageBytes));
        m_handshakeTimer = new QTimer(m_socket);
        m_handshakeTimer->setSingleShot(true);

        QWebSocket* socket = m_socket;
        QObject::connect(socket, &QWebSocket::connected, socket, [this] { opened(); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [this](const QString& text) { deliver(text.toUtf8()); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this](const QByteArray& bytes) { deliver(bytes); });
        QObject::connect(socket, &QWebSocket::textFrameReceived, socket,
                         [this](const QString& frame, bool isLast) { countFrame(frame.toUtf8().size(), isLast); });
        QObject::connect(socket, &QWebSocket::binaryFrameReceived, socket,
                         [this](const QByteArray& frame, bool isLast) { countFrame(frame.size(), isLast); });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                         [this](QAbstractSocket::SocketError) { ended(m_socket->errorString()); });
        // Qt closes with "too much data" (1009) as soon as a frame or message passes the cap,
        // before its payload is read; that is said as it is, not as a lost connection.
        QObject::connect(socket, &QWebSocket::aboutToClose, socket, [this] {
            if (m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) ended({});
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket,
                         [this] { ended(QString::fromLatin1(kConnectionLost)); });
        const bool usable = url.isValid() && url.scheme() == QLatin1String("wss") && !url.host().isEmpty();
        QObject::connect(m_handshakeTimer, &QTimer::timeout, socket,
                         [this, usable] { failed(QString::fromLatin1(usable ? kTimedOut : kBadURL)); });
        if (!usable) {
            // Reported from the event loop, as every other outcome is, by the timer that
            // close() deletes, so nothing fires after it.
            m_handshakeTimer->start(0);
            return;
        }
        QNetworkRequest request(url);
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        if (isLoopbackHost(url.host())) {
            const QList<QSslCertificate> authorities = QtHttpTransport::testCertificateAuthorities();
            if (!authorities.isEmpty()) {
                QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
                configuration.addCaCertificates(authorities);
                m_socket->setSslConfiguration(configuration);
            }
        }
        m_handshakeTimer->start(timeoutMilliseconds);
        m_socket->open(request);
    }

    ~QtWebSocketConnection() override { close(); }

    bool sendText(const QByteArray& utf8) override {
        if (m_ended) return false;
        if (!m_isOpen) {
            m_unsent.append(utf8);
            return true;
        }
        m_socket->sendTextMessage(QString::fromUtf8(utf8));
        return true;
    }

    void close() override {
        if (!m_socket) return;
        m_ended = true;
        QWebSocket* socket = m_socket;
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, socket, nullptr);
        delete m_handshakeTimer;
        m_handshakeTimer = nullptr;
        if (socket->state() == QAbstractSocket::ConnectedState) {
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kClosingGraceMilliseconds, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, QString());
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }

private:
    void opened() {
        if (m_ended) return;
        m_isOpen = true;
        m_handshakeTimer->stop();
        const QList<QByteArray> unsent = std::exchange(m_unsent, {});
        for (const QByteArray& text : unsent) m_socket->sendTextMessage(QString::fromUtf8(text));
    }

    // Ends the connection once the message these frames belong to passes the cap.
    void countFrame(qint64 bytes, bool isLast) {
        m_incomingMessageBytes += bytes;
        if (m_incomingMessageBytes > kMaximumIncomingMessageBytes) {
            failed(QString::fromLatin1(kMessageTooLarge));
            return;
        }
        if (isLast) m_incomingMessageBytes = 0;
    }

    void deliver(const QByteArray& message) {
        if (m_ended || !m_handlers.onMessage) return;
        // The handler may end this connection (and delete it): call a copy, touch nothing after.
        const auto handler = m_handlers.onMessage;
        handler(message);
    }

    // The socket ended the connection: for an oversized message, or as `description` says.
    void ended(const QString& description) {
        if (m_socket && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            failed(QString::fromLatin1(kMessageTooLarge));
        else if (!description.isEmpty())
            failed(description);
    }

    void failed(const QString& description) {
        if (m_ended) return;
        const auto handler = m_handlers.onFailure;
        close();
        if (handler) handler(description);
    }

    Handlers m_handlers;
    QWebSocket* m_socket;
    QTimer* m_handshakeTimer = nullptr;
    QList<QByteArray> m_unsent;
    qint64 m_incomingMessageBytes = 0;  // of the message whose frames are arriving
    bool m_isOpen = false;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<WebSocketConnection> WebSocketConnection::open(const QUrl& url, const HttpHeaders& headers,
                                                               int handshakeTimeoutMilliseconds, Handlers handlers) {
    return std::make_unique<QtWebSocketConnection>(url, headers, handshakeTimeoutMilliseconds, std::move(handlers));
}
