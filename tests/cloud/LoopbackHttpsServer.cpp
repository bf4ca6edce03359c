/*
 * Serves scripted HTTPS/1.1 replies on loopback for the cloud client tests. accept() registers
 * each TLS connection with a ParseState, and readFrom() gathers the head and the Content-Length
 * body, records the request and passes it to answer(). answer() takes the next queued
 * ScriptedReply, or the handler's, and then hangs, drops mid-reply, streams endless headers,
 * holds, delays or sends it. send() writes the head at once and pumps the body in 64 KiB pieces as
 * encrypted bytes drain, generating filler on demand. ScriptedReply::gzip builds compressed bodies
 * with zlib, and RecordedRequest's lookups ignore header case.
 */
#include "LoopbackHttpsServer.h"

#include "TestCertificates.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <zlib.h>

namespace {
// Size of one body piece and of each deflate output step; send() stops writing once four pieces'
// worth waits on the socket.
constexpr qint64 kPiece = 64 * 1024;

// Unlisted statuses still get a non-empty phrase, so the status line always has its three parts.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
}  // namespace

QByteArray ScriptedReply::gzip(const QByteArray& prefix, qint64 filler, const QByteArray& suffix) {
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip wrapper (header and CRC-32 trailer) instead
    // of a zlib stream; Z_BEST_COMPRESSION squeezes runs of filler hardest.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    // Pushes one input block through deflate, growing out by kPiece and shrinking it back to what
    // was written. A full output window (avail_out 0) means more may be pending, so it loops.
    auto feed = [&](const QByteArray& bytes, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
        stream.avail_in = uInt(bytes.size());
        do {
            const qsizetype at = out.size();
            out.resize(at + kPiece);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            stream.avail_out = uInt(kPiece);
            deflate(&stream, flush);
            out.resize(at + kPiece - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    feed(prefix, Z_NO_FLUSH);
    // Filler is fed in 1 MiB blocks of 'a', so a huge filler never sits in memory whole. E.g. 2.5
    // MiB feeds 1 MiB, 1 MiB, then 0.5 MiB.
    const QByteArray block(1 << 20, 'a');
    for (qint64 left = filler; left > 0; left -= block.size()) feed(block.left(std::min<qint64>(left, block.size())), Z_NO_FLUSH);
    // Z_FINISH on the suffix closes the stream and appends the gzip trailer, even when the suffix
    // is empty.
    feed(suffix, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// Returns bytes as if fillerUnit repeated without end, so pieces cut anywhere join up. E.g. unit
// "abc", offset 4, length 5 starts at index 1: "bc" then "abc" gives "bcabc".
QByteArray ScriptedReply::filler(qint64 offset, qint64 length) const {
    // A one-byte unit, the default "a", needs no offset arithmetic.
    if (fillerUnit.size() == 1) return QByteArray(length, fillerUnit[0]);
    QByteArray piece;
    piece.reserve(length);
    for (qint64 at = offset % fillerUnit.size(); piece.size() < length; at = 0)
        piece.append(fillerUnit.constData() + at, std::min<qint64>(fillerUnit.size() - at, length - piece.size()));
    return piece;
}

// Returns the first match ignoring case, or an empty array when absent; a header sent empty looks
// the same, which hasHeader tells apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

LoopbackHttpsServer::LoopbackHttpsServer(bool trusted, QObject* parent)
    : QObject(parent), m_webSockets(QStringLiteral("loopback"), QWebSocketServer::NonSecureMode) {
    const TestCertificates& certificates = TestCertificates::shared();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The untrusted pair lets tests present a certificate the client should not know.
    configuration.setLocalCertificate(trusted ? certificates.serverCertificate() : certificates.untrustedServerCertificate());
    configuration.setPrivateKey(trusted ? certificates.serverKey() : certificates.untrustedServerKey());
    // No certificate is requested from the client.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpsServer::accept);
    // Default handler: once the queue is empty, every request gets a JSON 404.
    m_handler = [](const RecordedRequest&) { return ScriptedReply::json(404, "{}"); };
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    // Sockets still open must not report back into a half-destroyed server.
    for (QSslSocket* socket : m_states.keys()) {
        // Dropping the connections first keeps abort() from running the disconnected lambda, which
        // edits m_states, while this loop runs.
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    m_states.clear();
}

bool LoopbackHttpsServer::listen() {
    // Port 0 lets the system pick a free port, which port() and authority() read back after
    // success.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackHttpsServer::port() const {
    return m_server.serverPort();
}

QString LoopbackHttpsServer::authority() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void LoopbackHttpsServer::accept() {
    // Drains every pending connection per signal and discards anything that is not a QSslSocket.
    while (QTcpSocket* next = m_server.nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(next);
        if (!socket) {
            next->deleteLater();
            continue;
        }
        m_states.insert(socket, ParseState());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The handshake may end before or after this point, so the signal and the isEncrypted
        // check both feed the counter.
        connect(socket, &QSslSocket::encrypted, this, [this] { ++m_encryptedConnections; });
        if (socket->isEncrypted()) ++m_encryptedConnections;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            m_states.remove(socket);
            socket->deleteLater();
        });
        // Bytes may already be buffered before readyRead is connected; reading them now keeps them
        // from waiting for more data.
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

// A WebSocket handshake (read decrypted from the TLS socket) goes to the WebSocket server.
bool LoopbackHttpsServer::handOverWebSocket(QSslSocket* socket) {
    // Peeks rather than reads, so a refused handover leaves the bytes for the HTTP parser.
    // Lower-casing makes the method and header match ignore case, and only a complete head
    // qualifies.
    const QByteArray head = socket->peek(8192).toLower();
    if (!head.startsWith("get ") || !head.contains("\r\n\r\n") || !head.contains("upgrade: websocket")) return false;
    // The socket leaves this server's bookkeeping and signals before the WebSocket server takes it
    // over.
    m_states.remove(socket);
    QObject::disconnect(socket, nullptr, this, nullptr);
    m_webSockets.handleConnection(socket);
    return true;
}

void LoopbackHttpsServer::readFrom(QSslSocket* socket) {
    auto found = m_states.find(socket);
    // A socket already forgotten, by hand-over or by disconnection, is ignored.
    if (found == m_states.end()) return;
    ParseState* state = &found.value();
    // The WebSocket test runs only at the very start of a request, before any of its bytes are
    // buffered.
    if (m_takesWebSockets && !state->headersDone && state->buffer.isEmpty() && handOverWebSocket(socket)) return;
    while (socket->bytesAvailable() > 0) {
        if (!state->headersDone) {
            state->buffer += socket->readAll();
            const qsizetype end = state->buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            // Splitting on \n and trimming lets CRLF and bare LF heads both parse. Lines without a
            // colon, or starting with one, are skipped.
            const QList<QByteArray> lines = state->buffer.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            state->request = RecordedRequest{};
            state->request.method = requestLine.value(0);
            state->request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    state->request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            // A missing or non-numeric Content-Length reads as 0, so such a request is complete as
            // soon as its head is.
            state->remaining = state->request.header("Content-Length").toLongLong();
            state->headersDone = true;
            const QByteArray rest = state->buffer.mid(end + 4);
            state->buffer.clear();
            // Bytes after the blank line count toward the body, at most remaining of them;
            // bodySize counts them even when bodies are not kept.
            const qint64 take = std::min<qint64>(rest.size(), state->remaining);
            if (m_keepsBodies) state->request.body += rest.left(take);
            state->request.bodySize += take;
            state->remaining -= take;
        } else {
            // Reads no more than the body still owes, so bytes beyond it stay in the socket.
            const QByteArray chunk = socket->read(std::min<qint64>(socket->bytesAvailable(), state->remaining));
            if (m_keepsBodies) state->request.body += chunk;
            state->request.bodySize += chunk.size();
            state->remaining -= chunk.size();
        }
        // Fires on a second or later request of a connection once its body reaches the threshold,
        // capped at the body's full size. E.g. threshold 1000 with a 300-byte body fires when all
        // 300 are in, and threshold 0 fires right after the head. Checked before completion, so
        // that request is never recorded or answered.
        if (m_closeKeptAfter >= 0 && state->answered > 0 && state->headersDone &&
            state->request.bodySize >= std::min(m_closeKeptAfter, state->request.bodySize + state->remaining)) {
            // Reset first, so the close happens only once.
            m_closeKeptAfter = -1;
            ++m_keptConnectionsClosed;
            socket->abort();  // forgets the connection's state
            return;
        }
        if (state->headersDone && state->remaining == 0) {
            ++state->answered;
            // Cleared so the next bytes on this connection start a new head; the request is copied
            // so it stays valid whatever answer() does to the connection.
            state->headersDone = false;
            const RecordedRequest request = state->request;
            m_requests.append(request);
            answer(socket, request);
            return;
        }
    }
}

void LoopbackHttpsServer::answer(QSslSocket* socket, const RecordedRequest& request) {
    // Queued replies come first, in order; only an empty queue falls back to the handler.
    const ScriptedReply reply = m_queue.isEmpty() ? m_handler(request) : m_queue.takeFirst();
    // Nothing is written and the connection stays open, so the client must give up on its own.
    if (reply.action == ScriptedReply::Action::hang) return;
    if (reply.action == ScriptedReply::Action::drop) {
        // Cut off in the middle of a reply. (A connection closed before any byte came back
        // would make the client send the request again on a new connection.)
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"cand");
        // A graceful disconnect lets the partial body flush first, leaving the promised 1000 bytes
        // unmet.
        socket->disconnectFromHost();
        return;
    }
    // For endless headers, delayMilliseconds sets the pace between header lines instead of
    // delaying the reply, and held is not looked at.
    if (reply.endlessHead) {
        m_endlessHeaders.send(socket, reply.delayMilliseconds);
        return;
    }
    // The guard covers held and delayed sends: if the socket is gone by then, they are skipped.
    QPointer<QSslSocket> guarded(socket);
    if (reply.held) {
        m_held.append({guarded, reply});
    } else if (reply.delayMilliseconds > 0) {
        // The socket is the timer's context, so the callback does not run once the socket is
        // destroyed.
        QTimer::singleShot(reply.delayMilliseconds, socket, [this, guarded, reply] {
            if (guarded) send(guarded, reply);
        });
    } else {
        send(socket, reply);
    }
}

void LoopbackHttpsServer::releaseHeld() {
    // Leaves m_held empty, so heldCount() is zero afterwards; replies whose socket is gone are
    // dropped.
    for (const auto& [socket, reply] : std::exchange(m_held, {}))
        if (socket) send(socket, reply);
}

void LoopbackHttpsServer::send(QSslSocket* socket, const ScriptedReply& reply) {
    // Status line, scripted headers, then exactly one framing header. Content-Length covers body,
    // filler and trailer, e.g. 10 + 1000 + 2 = 1012.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    const bool chunked = reply.framing == ScriptedReply::Framing::chunked;
    head += chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + QByteArray::number(reply.bodySize()) + "\r\n";
    // Without keep-open, the head says Connection: close and the server disconnects once the body
    // is out.
    const bool keepOpen = m_keepsConnectionsOpen;
    socket->write(head + (keepOpen ? "\r\n" : "Connection: close\r\n\r\n"));

    // The body goes out in pieces while less than a few of them wait to be sent.
    struct Progress {
        qint64 sent = 0;
        bool finished = false;
    };
    // Shared pointers keep the progress and the pump alive across the many encryptedBytesWritten
    // calls that re-enter it.
    auto progress = std::make_shared<Progress>();
    QPointer<QSslSocket> guarded(socket);
    auto pump = std::make_shared<std::function<void()>>();
    *pump = [guarded, reply, chunked, progress, keepOpen] {
        if (!guarded || progress->finished) return;
        const qint64 total = reply.bodySize();
        // Writes only while fewer than four pieces wait in the plain and encrypted buffers. Each
        // drain signal refills them, so even a kEndless body streams at the client's pace with
        // bounded memory.
        while (progress->sent < total && guarded->bytesToWrite() + guarded->encryptedBytesToWrite() < 4 * kPiece) {
            const qint64 at = progress->sent;
            const qint64 fillerEnd = reply.body.size() + reply.fillerBytes;
            QByteArray piece;
            // Positions run through body, then filler, then trailer. E.g. with body 10 and filler
            // 100, byte 50 is filler offset 40 and byte 115 is trailer byte 5.
            if (at < reply.body.size()) piece = reply.body.mid(at, kPiece);
            else if (at < fillerEnd) piece = reply.filler(at - reply.body.size(), std::min(kPiece, fillerEnd - at));
            else piece = reply.trailer.mid(at - fillerEnd, kPiece);
            progress->sent += piece.size();
            // Chunked framing wraps each piece as its size in hex, CRLF, data, CRLF.
            guarded->write(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
        }
        // Not done yet: the next drain signal resumes from sent.
        if (progress->sent < total) return;
        // finished keeps later signals from writing a second terminator or disconnecting again.
        progress->finished = true;
        // The zero-size chunk ends a chunked body; an empty body sends only this.
        if (chunked) guarded->write("0\r\n\r\n");
        if (!keepOpen) guarded->disconnectFromHost();
    };
    // With the socket as context, the pump stops with the socket; the direct call starts it
    // without waiting for a signal.
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [pump] { (*pump)(); });
    (*pump)();
}
