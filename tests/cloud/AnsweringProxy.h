#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

// An HTTP proxy on 127.0.0.1 that opens no tunnel: it answers each CONNECT request with
// what `answer` gives for that request's head, and closes the connection after an answer that
// says "Connection: close".
class AnsweringProxy : public QTcpServer {
public:
    using Answer = std::function<QByteArray(const QByteArray& head)>;

    explicit AnsweringProxy(Answer answer) : m_answer(std::move(answer)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const qsizetype end = socket->peek(8192).indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = socket->read(end + 4);
                    ++m_asked;
                    const QByteArray answer = m_answer(head);
                    socket->write(answer);
                    if (answer.contains("Connection: close\r\n")) socket->disconnectFromHost();
                });
            }
        });
    }

    // CONNECT requests answered so far.
    int asked() const { return m_asked; }

private:
    Answer m_answer;
    int m_asked = 0;
};
