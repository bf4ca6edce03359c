#pragma once

#include <QtGlobal>

class QSslSocket;

// A reply whose headers never end, for tests of a client's bounds: a status line and then
// header lines of 1 KB without end, written as fast as the connection drains, or one line
// every `lineDelayMilliseconds` when that is set, until the client closes the connection.
struct EndlessHeaders {
    qint64 written = 0;  // header bytes written by every such reply so far
    int closed = 0;      // such replies whose connection the client closed

    void send(QSslSocket* socket, int lineDelayMilliseconds = 0);
};
