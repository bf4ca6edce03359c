#pragma once

#include "support/EndlessHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QWebSocketServer>
#include <functional>
#include <utility>

class QSslSocket;

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;       // empty when bodies are not kept
    qint64 bodySize = 0;

    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// What the server does with a request.
struct ScriptedReply {
    // respond: the reply; drop: the connection closes part-way through a reply;
    // hang: no answer at all.
    enum class Action { respond, drop, hang };
    // How the body's end is told: by Content-Length, or by chunked transfer encoding.
    enum class Framing { contentLength, chunked };
    Action action = Action::respond;
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMilliseconds = 0;
    Framing framing = Framing::contentLength;
    // After `body`, this many bytes of `fillerUnit` repeated and then `trailer`, written as
    // the connection drains: a reply of hundreds of MiB costs the server no memory.
    qint64 fillerBytes = 0;
    QByteArray trailer{};
    QByteArray fillerUnit{"a"};
    // Header lines without end (EndlessHeaders), one every `delayMilliseconds` when that is set.
    bool endlessHead = false;
    // Sent only once the test calls LoopbackHttpsServer::releaseHeld().
    bool held = false;

    // More filler than any test waits for: a body that does not end while the test runs.
    static constexpr qint64 kEndless = qint64(1) << 40;

    static ScriptedReply json(int status, const QByteArray& body) {
        return {Action::respond, status, {{"Content-Type", "application/json"}}, body, 0};
    }
    static ScriptedReply text(int status, const QByteArray& body) {
        return {Action::respond, status, {{"Content-Type", "text/plain"}}, body, 0};
    }
    static ScriptedReply dropConnection() { return {Action::drop, 0, {}, {}, 0}; }
    static ScriptedReply neverAnswer() { return {Action::hang, 0, {}, {}, 0}; }
    ScriptedReply heldBack() const {
        ScriptedReply reply = *this;
        reply.held = true;
        return reply;
    }
    static ScriptedReply endlessHeaders(int lineDelayMilliseconds = 0) {
        ScriptedReply reply{Action::respond, 200, {}, {}, lineDelayMilliseconds};
        reply.endlessHead = true;
        return reply;
    }
    // A JSON reply of `prefix`, `filler` bytes of 'a' and `suffix`.
    static ScriptedReply streamedJSON(int status, const QByteArray& prefix, qint64 filler, const QByteArray& suffix,
                                      Framing framing) {
        return {Action::respond, status, {{"Content-Type", "application/json"}}, prefix, 0, framing, filler, suffix};
    }
    // A JSON reply sent with "Content-Encoding: gzip": `prefix`, `filler` bytes of 'a' and
    // `suffix`, compressed (the filler about a thousand times over).
    static ScriptedReply gzippedJSON(int status, const QByteArray& prefix, qint64 filler, const QByteArray& suffix,
                                     Framing framing) {
        return {Action::respond, status, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                gzip(prefix, filler, suffix), 0, framing};
    }
    // The same with `json` alone and its trailer's checksum wrong: a stream that inflates
    // whole and then fails its check.
    static ScriptedReply gzippedJSONFailingItsCheck(int status, const QByteArray& json) {
        ScriptedReply reply = gzippedJSON(status, json, 0, {}, Framing::contentLength);
        reply.body[reply.body.size() - 8] = char(reply.body[reply.body.size() - 8] ^ 0x5a);
        return reply;
    }
    // Bodies sent with "Content-Encoding: gzip" that never end yet inflate to nothing: one
    // empty gzip member after another, or a gzip header whose file name goes on for ever.
    static ScriptedReply endlessEmptyGzipMembers(Framing framing) {
        return endlessGzip({}, gzip({}), framing);
    }
    static ScriptedReply endlessGzipFileName(Framing framing) {
        // Deflate, FNAME set, no time, no extra flags, Unix; the name is the filler.
        return endlessGzip(QByteArray::fromHex("1f8b0808000000000003"), "a", framing);
    }
    static QByteArray gzip(const QByteArray& prefix, qint64 filler = 0, const QByteArray& suffix = {});
    qint64 bodySize() const { return body.size() + fillerBytes + trailer.size(); }
    // `length` bytes of the filler from its byte `offset` on.
    QByteArray filler(qint64 offset, qint64 length) const;

private:
    static ScriptedReply endlessGzip(const QByteArray& head, const QByteArray& unit, Framing framing) {
        ScriptedReply reply{Action::respond, 200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                            head, 0, framing, kEndless};
        reply.fillerUnit = unit;
        return reply;
    }
};

// An HTTPS/1.1 server on 127.0.0.1 for tests, running on the thread that made it (the
// test's main thread: wait with TestEnvironment::waitUntil). It records every request and
// answers each with the handler's reply. Each reply closes its connection, unless the server
// keeps connections open. Once it takes WebSockets, a WebSocket handshake on the same port is
// taken by webSockets() instead of the handler.
class LoopbackHttpsServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    // `trusted` false presents a certificate from an authority the client does not know.
    explicit LoopbackHttpsServer(bool trusted = true, QObject* parent = nullptr);
    ~LoopbackHttpsServer() override;

    bool listen();
    quint16 port() const;
    QString authority() const;  // "127.0.0.1:<port>"

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Replies handed out in order, one per request; after the last one, the handler answers.
    void enqueue(const ScriptedReply& reply) { m_queue.append(reply); }
    // Large uploads are counted, not kept.
    void setKeepsBodies(bool keeps) { m_keepsBodies = keeps; }
    // Replies leave their connection open for the next request.
    void setKeepsConnectionsOpen(bool keeps) { m_keepsConnectionsOpen = keeps; }
    // The next request on a connection that carried one before finds it closed once its head and
    // `bodyBytes` of its body are in, with no reply: a kept connection the server let go just as
    // the client began to send on it. Once.
    void closeNextKeptConnectionAsItsRequestStarts(qint64 bodyBytes) { m_closeKeptAfter = bodyBytes; }
    int keptConnectionsClosed() const { return m_keptConnectionsClosed; }
    // Replies marked held, waiting; releaseHeld() sends them.
    int heldCount() const { return int(m_held.size()); }
    void releaseHeld();
    // WebSocket connections made to this port arrive here as pending connections.
    QWebSocketServer& webSockets() { return m_webSockets; }
    void setTakesWebSockets(bool takes) { m_takesWebSockets = takes; }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    int encryptedConnections() const { return m_encryptedConnections; }
    // What the replies with endless headers wrote, and how many saw the client close them.
    const EndlessHeaders& endlessHeaders() const { return m_endlessHeaders; }

private:
    // Parsing state of one connection.
    struct ParseState {
        QByteArray buffer;
        bool headersDone = false;
        qint64 remaining = 0;
        RecordedRequest request;
        int answered = 0;  // requests this connection carried
    };
    void accept();
    void readFrom(QSslSocket* socket);
    void answer(QSslSocket* socket, const RecordedRequest& request);
    void send(QSslSocket* socket, const ScriptedReply& reply);
    bool handOverWebSocket(QSslSocket* socket);

    QSslServer m_server;
    Handler m_handler;
    QList<ScriptedReply> m_queue;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket*, ParseState> m_states;
    QWebSocketServer m_webSockets;
    bool m_takesWebSockets = false;
    QList<std::pair<QPointer<QSslSocket>, ScriptedReply>> m_held;
    bool m_keepsBodies = true;
    bool m_keepsConnectionsOpen = false;
    qint64 m_closeKeptAfter = -1;
    int m_keptConnectionsClosed = 0;
    int m_encryptedConnections = 0;
    EndlessHeaders m_endlessHeaders;
};
