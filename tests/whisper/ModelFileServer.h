#pragma once

#include "support/EndlessHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

class QSslSocket;

// An HTTPS server on 127.0.0.1 that serves one file the way a download host does
// (Content-Length, byte ranges with 206), with a certificate from a throwaway authority
// made by openssl at start. It runs on the thread that made it; a download waiting in a
// nested event loop of the same thread is served meanwhile.
class ModelFileServer : public QObject {
public:
    struct Request {
        QByteArray path;
        QByteArray range;  // the Range header, empty when absent
        QByteArray acceptEncoding;
    };

    explicit ModelFileServer(QByteArray file);
    bool start();  // false when openssl or the socket failed
    QString baseUrl() const;  // "https://127.0.0.1:<port>/models/"
    // Adds the authority to the process's default TLS configuration.
    void trustAuthority() const;

    // How a response that stops short of the file's end ends there.
    enum class Stop {
        reset,  // the connection is reset (bytes still in the client's socket may be lost)
        close,  // the connection is closed as usual, every byte before the stop sent
        stall,  // nothing more is sent; the connection stays open until the client closes it
    };
    // The next `responses` responses whose body reaches the file's byte at `offset` send the
    // bytes before it and end as `how` says. One that starts at `offset` sends none of the body.
    // (A response whose client leaves before the stop does not count.)
    void stopAt(qint64 offset, Stop how, int responses = 1) {
        m_stopOffset = offset;
        m_stop = how;
        m_stopsLeft = responses;
    }
    void ignoreRanges(bool ignore) { m_ignoreRanges = ignore; }
    // Body sent in pieces of this size, one per event-loop turn (so progress can be watched).
    void setChunkSize(qint64 size) { m_chunk = size; }
    // A pause after each piece, so that a busy machine cannot merge them into one read.
    void setChunkPause(int milliseconds) { m_pauseMs = milliseconds; }
    // Replies without Content-Length: the body ends when the connection closes.
    void omitLength(bool omit) { m_omitLength = omit; }
    // The next response (after any redirects) is this status with a body of `bytes` bytes
    // that are not the file, written only as fast as the connection drains, so that a reply
    // of hundreds of MiB, or one that does not end, costs the server nothing.
    void answerNextWith(int status, qint64 bytes) {
        m_scriptedStatus = status;
        m_scriptedBytes = bytes;
    }
    // More than any download reads: a body that does not end while a test runs.
    static constexpr qint64 kEndless = qint64(1) << 40;
    // The body bytes the last such response got to write before its connection closed.
    qint64 scriptedBodyBytesWritten() const { return m_scriptedBytesWritten; }
    // Requests for `path` are answered with a 302 to `location`, absolute or relative.
    void redirect(const QByteArray& path, const QByteArray& location) { m_redirects.insert(path, location); }
    // The same with a 301 that announces no length and whose body never comes: the
    // connection stays open, silent, until the client closes it.
    void redirectWithoutBody(const QByteArray& path, const QByteArray& location) {
        m_redirects.insert(path, location);
        m_silentRedirects.insert(path);
    }
    // Whether the client of the scripted response has stopped taking its bytes: its receive
    // buffer is full and it advertises no room (a zero TCP window).
    bool scriptedReaderStopped() const;

    // The next response (after any redirects) is header lines without end (EndlessHeaders).
    void endlessHeadersNext(int lineDelayMilliseconds = 0) { m_endlessHeadersDelay = lineDelayMilliseconds; }
    const EndlessHeaders& endlessHeaders() const { return m_endlessHeaders; }

    const QList<Request>& requests() const { return m_requests; }

private:
    void serve(QSslSocket* socket, const QByteArray& head);
    void sendBody(QSslSocket* socket, qint64 from, qint64 to, qint64 stopAt, Stop how);
    void sendScripted(QSslSocket* socket);

    QByteArray m_file;
    QTemporaryDir m_folder;
    QSslCertificate m_authority;
    QSslServer m_server;
    QList<Request> m_requests;
    qint64 m_stopOffset = 0;
    Stop m_stop = Stop::reset;
    int m_stopsLeft = 0;
    bool m_ignoreRanges = false;
    bool m_omitLength = false;
    qint64 m_chunk = 1 << 20;
    int m_pauseMs = 0;
    int m_scriptedStatus = 0;
    qint64 m_scriptedBytes = 0;
    qint64 m_scriptedBytesWritten = 0;
    QHash<QByteArray, QByteArray> m_redirects;
    QSet<QByteArray> m_silentRedirects;
    QPointer<QSslSocket> m_scriptedSocket;
    int m_endlessHeadersDelay = -1;
    EndlessHeaders m_endlessHeaders;
};
