#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A slow uplink in front of a local server: a TCP forwarder on 127.0.0.1 that passes what a
// client sends on to the server at a fixed rate, or stops passing it for good after a number of
// bytes (a stalled uplink), and passes the server's bytes back at once. What it has not passed
// on waits in the system's buffers, so the sender feels the pace as it would on a real link.
// Runs on the thread that made it (the test's: wait with TestEnvironment::waitUntil).
class RateLimitedForwarder : public QObject {
public:
    RateLimitedForwarder(quint16 serverPort, qint64 bytesPerSecond, QObject* parent = nullptr);
    ~RateLimitedForwarder() override;

    bool listen();
    QString authority() const;  // "127.0.0.1:<port>"
    // From now on no more than `bytes` of what clients send are passed on, in all.
    void stallAfter(qint64 bytes) { m_stallAfter = bytes; }
    // Client bytes passed on to the server so far.
    qint64 passedOn() const { return m_passedOn; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
    };
    void accept();
    void pass();

    quint16 m_serverPort;
    qint64 m_bytesPerSecond;
    qint64 m_stallAfter = -1;
    qint64 m_passedOn = 0;
    double m_allowance = 0;
    QTcpServer m_listener;
    QList<Link> m_links;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
};
