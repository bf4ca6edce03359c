#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

// A slow uplink in front of a local server: a TCP forwarder on 127.0.0.1 that passes what a
// client sends on to the server at a fixed rate, or stops passing it for good after a number of
// bytes (a stalled uplink), and passes the server's bytes back at once. What it has not passed
// on waits in the system's buffers, so the sender feels the pace as it would on a real link.
// It may stand as a proxy in front of the server: it then answers an HTTP CONNECT request or a
// SOCKS5 handshake, whatever host it names, and goes on to the server.
// Runs on the thread that made it (the test's: wait with TestEnvironment::waitUntil).
class RateLimitedForwarder : public QObject {
public:
    enum class Front { plain, httpProxy, socks5Proxy };

    RateLimitedForwarder(quint16 serverPort, qint64 bytesPerSecond, QObject* parent = nullptr);
    ~RateLimitedForwarder() override;

    bool listen();
    QString authority() const;  // "127.0.0.1:<port>"
    quint16 port() const { return m_listener.serverPort(); }
    // From now on no more than `bytes` of what clients send are passed on, in all.
    void stallAfter(qint64 bytes) { m_stallAfter = bytes; }
    void standAs(Front front) { m_front = front; }
    // Client bytes passed on to the server so far.
    qint64 passedOn() const { return m_passedOn; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        std::shared_ptr<int> handshake;  // steps of the proxy's handshake still to come
    };
    void accept();
    void pass();
    // Takes the next step of a link's proxy handshake from what the client sent, if it is all there.
    void shake(const Link& link);

    quint16 m_serverPort;
    qint64 m_bytesPerSecond;
    qint64 m_stallAfter = -1;
    Front m_front = Front::plain;
    qint64 m_passedOn = 0;
    double m_allowance = 0;
    QTcpServer m_listener;
    QList<Link> m_links;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
};
