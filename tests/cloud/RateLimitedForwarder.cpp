/*
 * Forwards loopback TCP connections to a local server port at a set pace. `accept` pairs each
 * incoming client socket with a new socket to the server and starts a 10 ms timer; bytes from the
 * server are written back as they arrive, while `pass`, on each tick, moves client bytes onward
 * out of one byte allowance that all links share. When standing as a proxy, `shake` first consumes
 * the client's HTTP CONNECT or SOCKS5 handshake and answers success, and `pass` skips a link until
 * its handshake count reaches zero. `stallAfter` caps the total passed on across all links.
 */
#include "RateLimitedForwarder.h"

#include <QHostAddress>
#include <algorithm>

namespace {
constexpr int kTickMilliseconds = 10;

// Little is read ahead of the pace, two turns' worth: the rest of what the client sent stays in
// its connection.
qint64 readAheadBytes(qint64 bytesPerSecond) {
    // Two ticks' worth of the pace, never under 16 KiB: at 1,000,000 B/s this is 1,000,000 * 2 *
    // 10 / 1000 = 20,000 bytes, and at 100,000 B/s the 2,000 computed bytes are raised to 16,384.
    return std::max<qint64>(16 * 1024, bytesPerSecond * 2 * kTickMilliseconds / 1000);
}
}  // namespace

RateLimitedForwarder::RateLimitedForwarder(quint16 serverPort, qint64 bytesPerSecond, QObject* parent)
    : QObject(parent), m_serverPort(serverPort), m_bytesPerSecond(bytesPerSecond) {
    connect(&m_listener, &QTcpServer::newConnection, this, &RateLimitedForwarder::accept);
    connect(&m_tick, &QTimer::timeout, this, &RateLimitedForwarder::pass);
}

// Each socket is detached from this object before `abort`, so a `disconnected` signal fired by the
// abort cannot run a lambda that touches the other socket of the link. The sockets have no parent,
// so they are deleted here.
RateLimitedForwarder::~RateLimitedForwarder() {
    for (const Link& link : m_links) {
        for (QTcpSocket* socket : {link.client.data(), link.server.data()}) {
            if (!socket) continue;
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }
}

bool RateLimitedForwarder::listen() {
    return m_listener.listen(QHostAddress::LocalHost, 0);
}

QString RateLimitedForwarder::authority() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_listener.serverPort());
}

void RateLimitedForwarder::accept() {
    while (QTcpSocket* client = m_listener.nextPendingConnection()) {
        // Taken out of the listener's ownership so that the destructor is what deletes it.
        client->setParent(nullptr);
        // Both Qt's read buffer and the system's receive buffer are kept small, so unread client
        // bytes stay back at the sender and its writes slow to the pace.
        client->setReadBufferSize(readAheadBytes(m_bytesPerSecond));
        client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(readAheadBytes(m_bytesPerSecond)));
        auto* server = new QTcpSocket();
        server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const Link link{client, server,
                        std::make_shared<int>(m_front == Front::httpProxy ? 1 : m_front == Front::socks5Proxy ? 2 : 0)};
        if (*link.handshake > 0) connect(client, &QTcpSocket::readyRead, this, [this, link] { shake(link); });
        m_links.append(link);
        // The server's bytes come back at once; the client's wait for the pace.
        connect(server, &QTcpSocket::readyRead, this, [link] {
            if (link.client) link.client->write(link.server->readAll());
        });
        // A link is skipped by `pass` until its server socket is connected, so a pass is run as
        // soon as it connects instead of waiting for the next tick.
        connect(server, &QTcpSocket::connected, this, &RateLimitedForwarder::pass);
        connect(server, &QTcpSocket::disconnected, this, [link] {
            if (link.client) link.client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [link] {
            if (link.server) link.server->disconnectFromHost();
        });
        server->connectToHost(QHostAddress::LocalHost, m_serverPort);
    }
    // One timer serves every link, so it is started only by the first accept.
    if (!m_tick.isActive()) {
        m_sinceTick.start();
        m_tick.start(kTickMilliseconds);
    }
}

void RateLimitedForwarder::pass() {
    // What the pace allows since the last turn, shared by the connections: a turn that comes
    // late (a busy machine) passes what the pace allowed meanwhile, but nothing is saved up
    // beyond a quarter second's worth.
    m_allowance = std::min(m_allowance + double(m_bytesPerSecond) * double(m_sinceTick.restart()) / 1000.0,
                           double(m_bytesPerSecond) / 4);
    for (const Link& link : m_links) {
        if (!link.client || !link.server || link.server->state() != QAbstractSocket::ConnectedState || *link.handshake > 0)
            continue;
        qint64 take = std::min<qint64>(qint64(m_allowance), link.client->bytesAvailable());
        // Once `m_passedOn` reaches `m_stallAfter`, `take` is zero or less, and nothing more is
        // passed for any link.
        if (m_stallAfter >= 0) take = std::min(take, m_stallAfter - m_passedOn);
        if (take <= 0) continue;
        const QByteArray piece = link.client->read(take);
        link.server->write(piece);
        m_passedOn += piece.size();
        m_allowance -= double(piece.size());
    }
}

void RateLimitedForwarder::shake(const Link& link) {
    // Uses `peek`, so an incomplete step consumes nothing and waits for the next `readyRead`.
    // Several steps that arrive in one read are all handled in this loop.
    while (link.client && *link.handshake > 0) {
        const QByteArray held = link.client->peek(1024);
        qsizetype length = 0;
        QByteArray answer;
        if (m_front == Front::httpProxy) {
            const qsizetype end = held.indexOf("\r\n\r\n");
            if (end < 0) return;
            length = end + 4;
            answer = "HTTP/1.1 200 Connection established\r\n\r\n";
        } else if (*link.handshake == 2) {  // SOCKS5 greeting: version, count, methods; "no authentication"
            // The greeting is version, count and methods. For example, 05 01 00 needs 2 + 1 = 3
            // bytes.
            if (held.size() < 2 || held.size() < 2 + quint8(held[1])) return;
            length = 2 + quint8(held[1]);
            answer = QByteArray::fromHex("0500");
        } else {  // SOCKS5 request: version, command, 0, address type, address, port; success
            if (held.size() < 5) return;
            // Address type 1 is 4 bytes and type 4 is 16 bytes. Any other type is read as a name
            // whose length byte is at index 4; for example, an 11-byte name makes address 12 and
            // the request 4 + 12 + 2 = 18 bytes.
            const int address = held[3] == 1 ? 4 : held[3] == 4 ? 16 : 1 + quint8(held[4]);
            if (held.size() < 4 + address + 2) return;
            length = 4 + address + 2;
            // The reply is version 5 with status 0 (success), followed by an all-zero IPv4 address
            // and port.
            answer = QByteArray::fromHex("05000001000000000000");
        }
        link.client->read(length);
        link.client->write(answer);
        --*link.handshake;
    }
    // Client bytes that came in behind the finished handshake are forwarded without waiting for a
    // tick.
    pass();
}
