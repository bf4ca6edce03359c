/*
 * Serves one in-memory file over HTTPS on the loopback address so that download code can be driven
 * through redirects, byte ranges, truncated bodies, scripted statuses and endless headers. start
 * must run first: it uses openssl to make a one-day authority and a server certificate signed by
 * it, then listens on a free port. Each connection buffers bytes until a blank line ends the
 * request head, and then serve picks one response. The test configures behaviour between requests
 * through the header's setters; several of them are one-shot and reset themselves as serve
 * consumes them. Bodies are written in chunks from timer callbacks, so a nested event loop on the
 * same thread keeps them flowing.
 */
#include "ModelFileServer.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
// Succeeds only if openssl exits normally with status 0 within the patience; a missing binary or a
// timeout gives false.
bool openssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(TestEnvironment::kPatienceMilliseconds) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
}  // namespace

ModelFileServer::ModelFileServer(QByteArray file) : m_file(std::move(file)) {}

bool ModelFileServer::start() {
    const QString dir = m_folder.path();
    QFile extensions(m_folder.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) return false;
    extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    // Shared options: a new P-256 key, written without a passphrase, so Qt can read it directly.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!openssl(dir, QStringList{"req", "-x509"} + ec +
                          QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Whisper test authority",
                                      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}) ||
        !openssl(dir, QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) ||
        !openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                       "server.pem", "-days", "1", "-extfile", "server.ext"})) {
        return false;
    }
    // value(0) gives a null certificate if ca.pem holds none; start then returns false at its last
    // line.
    m_authority = QSslCertificate::fromPath(m_folder.filePath(QStringLiteral("ca.pem"))).value(0);
    QFile keyFile(m_folder.filePath(QStringLiteral("server.key")));
    if (!keyFile.open(QIODevice::ReadOnly)) return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate::fromPath(m_folder.filePath(QStringLiteral("server.pem"))).value(0));
    // The key is read as EC because the server key was made on the prime256v1 curve above.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // The server asks no certificate of its clients.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);

    // Each socket gets its own heap buffer for the request head, captured by both lambdas; the
    // disconnected handler frees it together with the socket.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection())) {
            auto* head = new QByteArray;
            connect(socket, &QSslSocket::readyRead, socket, [this, socket, head] {
                head->append(socket->readAll());
                // Once the head is complete it is handed to serve and the buffer is emptied;
                // anything after the blank line stays in the copy and is ignored.
                if (head->contains("\r\n\r\n")) {
                    const QByteArray request = *head;
                    head->clear();
                    serve(socket, request);
                }
            });
            connect(socket, &QSslSocket::disconnected, socket, [socket, head] {
                delete head;
                socket->deleteLater();
            });
        }
    });
    // Port 0 lets the system pick a free port; baseUrl reads it back from the server.
    return !m_authority.isNull() && m_server.listen(QHostAddress::LocalHost, 0);
}

QString ModelFileServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/models/").arg(m_server.serverPort()); }

// Tests call this so that clients using the default TLS configuration accept the server's
// certificate; it changes the whole process's default.
void ModelFileServer::trustAuthority() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(m_authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void ModelFileServer::serve(QSslSocket* socket, const QByteArray& head) {
    Request request;
    // The request line is "GET /models/x.bin HTTP/1.1", so the second space-separated field is the
    // path.
    request.path = head.split(' ').value(1);
    // Only open-ended ranges "bytes=N-" are recognised; a range with an end or several ranges
    // falls through to a full 200 response.
    const auto range = QRegularExpression(QStringLiteral("(?im)^Range:\\s*bytes=(\\d+)-\\s*$")).match(QString::fromLatin1(head));
    if (range.hasMatch()) request.range = "bytes=" + range.captured(1).toLatin1() + '-';
    const auto coding = QRegularExpression(QStringLiteral("(?im)^Accept-Encoding:\\s*(\\S*)\\s*$")).match(QString::fromLatin1(head));
    request.acceptEncoding = coding.captured(1).toLatin1();
    m_requests.append(request);

    // Redirects come first and are checked on every request, so redirect chains work alongside the
    // one-shot modes below.
    if (const auto location = m_redirects.constFind(request.path); location != m_redirects.cend()) {
        // The silent 301 neither closes nor sends a length, so the client waits for a body that
        // never comes.
        if (m_silentRedirects.contains(request.path)) {
            socket->write("HTTP/1.1 301 Moved Permanently\r\nLocation: " + *location + "\r\nConnection: close\r\n\r\n");
            return;
        }
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + *location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // std::exchange resets the delay to -1, so only the next request gets endless headers.
    if (m_endlessHeadersDelay >= 0) {
        m_endlessHeaders.send(socket, std::exchange(m_endlessHeadersDelay, -1));
        return;
    }
    // Also one-shot: sendScripted sets m_scriptedStatus back to 0.
    if (m_scriptedStatus > 0) {
        sendScripted(socket);
        return;
    }
    const qint64 size = m_file.size();
    // Any path not ending in .bin is a 404, the way a host answers for a missing model.
    if (!request.path.endsWith(".bin")) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // With ranges ignored, a ranged request gets the whole file with 200, as from servers that do
    // not support ranges.
    qint64 from = range.hasMatch() && !m_ignoreRanges ? range.captured(1).toLongLong() : 0;
    // For example, a 1000-byte file with "Range: bytes=1000-" gets 416.
    if (from >= size && size > 0) {
        socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // With size 1000 and bytes=400- the reply is 206 with Content-Length 600 and Content-Range
    // bytes 400-999/1000.
    QByteArray response = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    response += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!m_omitLength) response += "Content-Length: " + QByteArray::number(size - from) + "\r\n";
    if (from > 0) response += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
    socket->write(response + "\r\n");
    // A stop applies only if this body covers the stop offset: with stopAt(500) a response from
    // 400 stops after 100 bytes, one from 600 runs to the end.
    const bool stops = m_stopsLeft > 0 && from <= m_stopOffset && m_stopOffset < size;
    // A stop counts where it happens: a response whose client left before it stopped nothing.
    if (stops && from == m_stopOffset) --m_stopsLeft;
    // Without a stop the body runs to size, and sendBody then closes normally.
    sendBody(socket, from, size, stops ? m_stopOffset : size, m_stop);
}

// Sends one chunk per call, then schedules itself again after m_pauseMs; from advances until it
// reaches stopAt.
void ModelFileServer::sendBody(QSslSocket* socket, qint64 from, qint64 to, qint64 stopAt, Stop how) {
    if (from >= stopAt) {
        // Reaching the file's end is a normal close; reaching an earlier stop ends as how says.
        if (stopAt == to) {
            socket->disconnectFromHost();
            return;
        }
        switch (how) {
        case Stop::reset:
            // Aborting with bytes still queued would drop them, so the check is repeated every 5
            // ms until the queue has drained.
            if (socket->bytesToWrite() > 0 || socket->encryptedBytesToWrite() > 0) {  // let what was written go out first
                QPointer<QSslSocket> guard(socket);
                // The QPointer guards against the socket having been deleted after a disconnect
                // before the timer fires.
                QTimer::singleShot(5, this, [this, guard, from, to, stopAt, how] {
                    if (guard) sendBody(guard, from, to, stopAt, how);
                });
                return;
            }
            socket->abort();
            return;
        case Stop::close: socket->disconnectFromHost(); return;
        // The socket stays open and silent until the client closes it.
        case Stop::stall: return;
        }
        return;
    }
    // With the default 1 MiB chunk, a 3 MiB body goes out in three calls.
    const qint64 end = std::min(stopAt, from + m_chunk);
    socket->write(m_file.constData() + from, end - from);
    // The stop is counted once its last byte is queued; a client that left earlier never reaches
    // this line, matching the rule in stopAt.
    if (end == stopAt && stopAt < to) m_stopsLeft = std::max(0, m_stopsLeft - 1);
    QPointer<QSslSocket> guard(socket);
    QTimer::singleShot(m_pauseMs, this, [this, guard, end, to, stopAt, how] {
        if (guard) sendBody(guard, end, to, stopAt, how);
    });
}

bool ModelFileServer::scriptedReaderStopped() const {
    // False until a scripted response has run, and after its socket is gone.
    if (!m_scriptedSocket || m_scriptedSocket->socketDescriptor() < 0) return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel may return a shorter tcp_info; the window field is used only if the returned size
    // covers it.
    if (::getsockopt(int(m_scriptedSocket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < socklen_t(offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd))
        return false;
    // A send window of zero means the peer advertises no room: it has stopped reading.
    return info.tcpi_snd_wnd == 0;
}

void ModelFileServer::sendScripted(QSslSocket* socket) {
    // Remembered so scriptedReaderStopped can inspect this connection later.
    m_scriptedSocket = socket;
    const int status = std::exchange(m_scriptedStatus, 0);
    const qint64 total = m_scriptedBytes;
    m_scriptedBytesWritten = 0;
    // Any status other than 200 or 404 is labelled " Server Error".
    const QByteArray reason = status == 200 ? " OK" : status == 404 ? " Not Found" : " Server Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + reason + "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (!m_omitLength) head += "Content-Length: " + QByteArray::number(total) + "\r\n";
    socket->write(head + "\r\n");
    QPointer<QSslSocket> guard(socket);
    // Refills the send queue up to about 256 KiB of unsent bytes in 64 KiB pieces, so even
    // kEndless bytes never sit in memory at once.
    auto pump = [this, guard, total] {
        constexpr qint64 kPiece = 64 * 1024;
        while (guard && guard->state() == QAbstractSocket::ConnectedState && m_scriptedBytesWritten < total &&
               guard->bytesToWrite() + guard->encryptedBytesToWrite() < 4 * kPiece) {
            const qint64 piece = std::min(kPiece, total - m_scriptedBytesWritten);
            guard->write(QByteArray(piece, 'x'));
            m_scriptedBytesWritten += piece;
        }
        // Only a body that was written in full is closed here; kEndless never reaches that point
        // while a test runs.
        if (guard && m_scriptedBytesWritten == total) guard->disconnectFromHost();
    };
    // Each time encrypted bytes leave the socket, the queue is topped up again, so the body
    // advances only as fast as the client reads.
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
    // The first call fills the queue right after the header.
    pump();
}
