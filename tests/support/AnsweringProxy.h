#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

// An HTTP proxy on 127.0.0.1 that opens no tunnel: it answers each CONNECT request with
// what `answer` gives for that request's head, and closes the connection after an answer that
// says "Connection: close". A flooding proxy never ends its answer: after it, it sends its
// filler again and again for as long as the connection takes it.
class AnsweringProxy : public QTcpServer {
public:
    using Answer = std::function<QByteArray(const QByteArray& head)>;

    explicit AnsweringProxy(Answer answer) : m_answer(std::move(answer)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++m_open;
                connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    --m_open;
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const qsizetype end = socket->peek(8192).indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = socket->read(end + 4);
                    ++m_asked;
                    const QByteArray answer = m_answer(head);
                    socket->write(answer);
                    if (!m_filler.isEmpty()) {
                        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { flood(socket); });
                        flood(socket);
                    } else if (answer.contains("Connection: close\r\n")) {
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    // CONNECT requests answered so far.
    int asked() const { return m_asked; }
    void floodWith(QByteArray filler) { m_filler = std::move(filler); }
    // Connections from clients not yet closed.
    int openConnections() const { return m_open; }

private:
    void flood(QTcpSocket* socket) {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * m_filler.size())
            socket->write(m_filler);
    }

    Answer m_answer;
    int m_asked = 0;
    int m_open = 0;
    QByteArray m_filler;
};

// A SOCKS5 proxy on 127.0.0.1 that takes no credentials and answers every connection request
// with the reply code it was given (2: not allowed by its rules, 4: host unreachable, ...).
class RefusingSocksProxy : public QTcpServer {
public:
    explicit RefusingSocksProxy(quint8 reply) : m_reply(reply) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray held = socket->peek(1024);
                    if (!m_greeted.contains(socket)) {  // version, count, methods: "no authentication"
                        if (held.size() < 2 || held.size() < 2 + quint8(held[1])) return;
                        socket->read(2 + quint8(held[1]));
                        socket->write(QByteArray::fromHex("0500"));
                        m_greeted.append(socket);
                        return;
                    }
                    if (held.size() < 5) return;  // version, command, 0, address type, address, port
                    ++m_asked;
                    socket->readAll();
                    socket->write(QByteArray::fromHex("05") + char(m_reply) + QByteArray::fromHex("0001000000000000"));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    int asked() const { return m_asked; }

private:
    quint8 m_reply;
    QList<QTcpSocket*> m_greeted;
    int m_asked = 0;
};

// A port on 127.0.0.1 that speaks HTTP only, as a web server or an HTTP proxy does: whatever it
// is sent, it answers with a 400 and closes the connection.
class HttpOnlyPort : public QTcpServer {
public:
    HttpOnlyPort() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (socket->property("answered").toBool()) return;
                    socket->setProperty("answered", true);
                    ++m_asked;
                    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }

    int asked() const { return m_asked; }

private:
    int m_asked = 0;
};
