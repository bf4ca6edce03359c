/*
 * Writes a status line and then filler header lines to a TLS socket without end. It writes one
 * line per timer tick when paced, or else batches refilled whenever encrypted bytes drain. It
 * counts the bytes written and the connections closed in the struct.
 */
#include "EndlessHeaders.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <functional>
#include <memory>

void EndlessHeaders::send(QSslSocket* socket, int lineDelayMilliseconds) {
    constexpr qint64 kPiece = 64 * 1024;
    socket->write("HTTP/1.1 200 OK\r\n");
    const bool paced = lineDelayMilliseconds > 0;
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    QByteArray lines = line;
    while (!paced && lines.size() < kPiece) lines += line;
    QPointer<QSslSocket> guarded(socket);
    auto pump = [this, guarded, lines, paced] {
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState) return;
        do {
            guarded->write(lines);
            written += lines.size();
        } while (!paced && guarded->bytesToWrite() + guarded->encryptedBytesToWrite() < 4 * kPiece);
    };
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] { ++closed; });
    if (paced) {
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, pump);
        timer->start(lineDelayMilliseconds);
    } else {
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
    }
    pump();
}
