#include "platform/linux/ReplyRelay.h"

#include "platform/Log.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A CONNECT request is a line and a few headers; anything longer is not the network layer's.
constexpr qsizetype kMaxConnectHeadBytes = 8 * 1024;

// One end of a TCP connection in this process's descriptor table.
struct LocalSocket {
    int fd = -1;
    quint64 inode = 0;
};

std::optional<quint64> socketInode(int fd) {
    char link[64];
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(path.constData(), link, sizeof link - 1);
    if (length <= 0) return std::nullopt;
    const QByteArray target(link, qsizetype(length));
    if (!target.startsWith("socket:[") || !target.endsWith(']')) return std::nullopt;
    bool ok = false;
    const quint64 inode = target.mid(8, target.size() - 9).toULongLong(&ok);
    return ok ? std::optional(inode) : std::nullopt;
}

bool sameIPv4(const sockaddr_storage& address, socklen_t length, const QHostAddress& host, quint16 port) {
    if (address.ss_family != AF_INET || length < socklen_t(sizeof(sockaddr_in))) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return ntohs(in->sin_port) == port && ntohl(in->sin_addr.s_addr) == host.toIPv4Address();
}

// The socket of this process that is the other end of `accepted`, if there is one: a
// connection from another process (or user) has none.
std::optional<LocalSocket> otherEndInThisProcess(const QTcpSocket& accepted) {
    const QHostAddress clientAddress = accepted.peerAddress();
    const quint16 clientPort = accepted.peerPort();
    const QHostAddress relayAddress = accepted.localAddress();
    const quint16 relayPort = accepted.localPort();
    std::optional<LocalSocket> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return found;
    while (const dirent* entry = ::readdir(folder)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        if (!ok || fd == ::dirfd(folder) || fd == int(accepted.socketDescriptor())) continue;
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        if (!sameIPv4(local, localLength, clientAddress, clientPort)) continue;
        sockaddr_storage remote{};
        socklen_t remoteLength = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) continue;
        if (!sameIPv4(remote, remoteLength, relayAddress, relayPort)) continue;
        if (const std::optional<quint64> inode = socketInode(fd)) found = LocalSocket{fd, *inode};
        break;
    }
    ::closedir(folder);
    return found;
}

// What the system may hold of a server connection's bytes not yet sent: its write notifications
// then come as bytes leave, so what the relay counts as sent went out (the bytes on their way,
// sent but not yet acknowledged, are not limited by it).
constexpr int kUnsentBytes = 16 * 1024;

// What the manager would have used onward for `url`: the application's proxy for it, when
// it is one that tunnels, else none.
std::optional<QNetworkProxy> onwardProxy(const QUrl& url) {
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy: return proxy;
        default: break;  // caching proxies do not carry encrypted connections
        }
    }
    return std::nullopt;
}

// The CONNECT answer the network layer turns into the error it would have had connecting
// itself. (The application's proxy failing is told apart by the relay's onwardFailure().)
QByteArray failure(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError: return "HTTP/1.1 404 Not Found\r\n";
    case QAbstractSocket::ConnectionRefusedError: return "HTTP/1.1 503 Service Unavailable\r\n";
    default: return "HTTP/1.1 502 Bad Gateway\r\n";
    }
}
}  // namespace

// Qt speaks the handshake with the application's proxy itself (an HTTP proxy's CONNECT,
// credentials included, or SOCKS5's), but it reads an HTTP proxy's answer without a bound,
// tells a refusal only by kind (403 and 405 alike, 404 as the server not found, 503 as
// refused, any other status as a protocol error), and once the tunnel is open it takes what
// is written to it at once, into a buffer without a bound of its own. So a tunnel through the
// application's proxy reaches it through a tap on 127.0.0.1 that passes the bytes as they
// are: it keeps the status line of each answer an HTTP proxy gives until a tunnel is open,
// gives the network layer at most ReplyRelay::kMaxProxyAnswerBytes of the proxy's answers
// before a tunnel opens, and reports the tunnel's bytes as they leave for the proxy, as the
// relay reports those that leave for a server on a direct connection.
class ProxyTap : public QObject {
public:
    // `leftForProxy` runs with each count of the tunnel's bytes the system took for sending
    // to the proxy.
    ProxyTap(const QNetworkProxy& proxy, ReplyRelay* relay, std::function<void(qint64)> leftForProxy, QObject* parent)
        : QObject(parent), m_proxy(proxy), m_relay(relay), m_leftForProxy(std::move(leftForProxy)) {
        connect(&m_server, &QTcpServer::newConnection, this, &ProxyTap::accept);
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

    // The proxy as Qt reaches it: at the tap, with the proxy's credentials.
    QNetworkProxy throughTap() const {
        QNetworkProxy tapped = m_proxy;
        tapped.setHostName(QStringLiteral("127.0.0.1"));
        tapped.setPort(m_server.serverPort());
        return tapped;
    }

    // What Qt's failed handshake through the tap comes to: reaching the proxy failed as the
    // tap found, or the proxy refused with the status it answered last; else Qt's own word.
    void tell(ReplyRelay& relay, QAbstractSocket::SocketError qtError) const {
        if (m_answerTooLarge) {
            relay.noteProxyAnswerTooLarge();
        } else if (m_unreachable) {
            relay.noteOnwardFailure(*m_unreachable);
        } else if (m_notSocks5) {
            relay.noteProxyNotSocks5();
        } else if (m_lastAnswer && !m_lastAnswer->isSuccess() && m_lastAnswer->status != 407 &&
                   qtError != QAbstractSocket::ProxyAuthenticationRequiredError) {
            relay.noteOnwardFailure(qtError, m_lastAnswer);
        } else {
            relay.noteOnwardFailure(qtError);
        }
    }

    void heard(const ProxyStatusLine& answer) { m_lastAnswer = answer; }
    void heardNoSocks5Answer() { m_notSocks5 = true; }
    void unreachable(QAbstractSocket::SocketError error) {
        // Named as Qt names a proxy it could not reach itself.
        switch (error) {
        case QAbstractSocket::HostNotFoundError: m_unreachable = QAbstractSocket::ProxyNotFoundError; break;
        case QAbstractSocket::ConnectionRefusedError: m_unreachable = QAbstractSocket::ProxyConnectionRefusedError; break;
        case QAbstractSocket::SocketTimeoutError: m_unreachable = QAbstractSocket::ProxyConnectionTimeoutError; break;
        case QAbstractSocket::RemoteHostClosedError: m_unreachable = QAbstractSocket::ProxyConnectionClosedError; break;
        default: m_unreachable = error; break;
        }
    }
    const QNetworkProxy& proxy() const { return m_proxy; }

    // Qt has its tunnel: what it writes from now on is the tunnel's, what the proxy sends no
    // answer of its.
    void opened() { m_open = true; }
    bool isOpen() const { return m_open; }
    // How much more of the proxy's answers the network layer may be given.
    qint64 answerRoom() const { return m_relay ? m_relay->proxyAnswerRoom() : 0; }
    void countAnswer(qint64 bytes) {
        if (m_relay) m_relay->countProxyAnswer(bytes);
    }
    // The proxy's answer went past the bound: that connection is closed, and any Qt opens
    // to ask again.
    void answerTooLarge() {
        m_answerTooLarge = true;
        Log::line(QStringLiteral("HttpTransport: the proxy's answer passed %1 bytes before a tunnel opened; its connection is closed")
                      .arg(ReplyRelay::kMaxProxyAnswerBytes));
    }
    void leftForProxy(qint64 bytes) { m_leftForProxy(bytes); }

private:
    void accept();

    QNetworkProxy m_proxy;
    QPointer<ReplyRelay> m_relay;
    std::function<void(qint64)> m_leftForProxy;
    QTcpServer m_server;
    std::optional<ProxyStatusLine> m_lastAnswer;
    std::optional<QAbstractSocket::SocketError> m_unreachable;
    bool m_open = false;
    bool m_answerTooLarge = false;
    bool m_notSocks5 = false;  // a SOCKS5 proxy's port answered in another protocol
};

// One connection Qt opened to the tap, and the tap's own to the proxy. (Qt opens another
// when the proxy closes after asking for credentials.)
class ProxyTapLink : public QObject {
public:
    ProxyTapLink(ProxyTap* tap, QTcpSocket* qtSide) : QObject(tap), m_tap(tap), m_qtSide(qtSide) {
        m_qtSide->setParent(this);
        m_qtSide->setReadBufferSize(ReplyRelay::kPieceBytes);
        m_proxySide.setReadBufferSize(ReplyRelay::kPieceBytes);
        m_proxySide.setProxy(QNetworkProxy::NoProxy);
        connect(m_qtSide, &QTcpSocket::readyRead, this, [this] { pass(m_qtSide, &m_proxySide); });
        connect(m_qtSide, &QTcpSocket::disconnected, this, [this] {
            if (!m_opened) {  // Qt gave up before the proxy was reached
                m_proxySide.abort();
                deleteLater();
                return;
            }
            pass(m_qtSide, &m_proxySide);
        });
        connect(m_qtSide, &QTcpSocket::bytesWritten, this, [this] { pass(&m_proxySide, m_qtSide); });
        connect(&m_proxySide, &QTcpSocket::connected, this, [this] {
            m_opened = true;
            m_proxySide.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // As on a direct connection: its write notifications come as bytes leave.
            if (m_proxySide.socketDescriptor() >= 0)
                ::setsockopt(int(m_proxySide.socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBytes,
                             sizeof kUnsentBytes);
            pass(m_qtSide, &m_proxySide);
        });
        connect(&m_proxySide, &QTcpSocket::readyRead, this, [this] { pass(&m_proxySide, m_qtSide); });
        connect(&m_proxySide, &QTcpSocket::disconnected, this, [this] { pass(&m_proxySide, m_qtSide); });
        connect(&m_proxySide, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
            // What Qt wrote before its tunnel opened was its handshake; the rest is the tunnel's.
            const qint64 before = std::max<qint64>(0, m_leftBytes - m_handshakeBytes);
            m_leftBytes += bytes;
            const qint64 tunnel = std::max<qint64>(0, m_leftBytes - m_handshakeBytes) - before;
            if (tunnel > 0) m_tap->leftForProxy(tunnel);
            pass(m_qtSide, &m_proxySide);
        });
        connect(&m_proxySide, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (m_opened) return;
            m_tap->unreachable(error);
            m_qtSide->abort();
            deleteLater();
        });
        m_proxySide.connectToHost(tap->proxy().hostName(), tap->proxy().port());
    }

private:
    // Passes what `from` holds while `to` takes it; an end is passed on after the last byte.
    void pass(QTcpSocket* from, QTcpSocket* to) {
        if (!m_opened || m_closed) return;  // Qt's request waits until the proxy is reached
        const bool fromProxy = from == &m_proxySide;
        while (to->bytesToWrite() < ReplyRelay::kPieceBytes && from->bytesAvailable() > 0) {
            const bool answer = fromProxy && !m_tap->isOpen();
            const qint64 size = answer ? std::min(ReplyRelay::kPieceBytes, m_tap->answerRoom()) : ReplyRelay::kPieceBytes;
            if (size <= 0) {
                closeAsTooLarge();
                return;
            }
            const QByteArray piece = from->read(size);
            if (answer) m_tap->countAnswer(piece.size());
            if (!fromProxy && !m_tap->isOpen()) m_handshakeBytes += piece.size();
            if (m_tap->proxy().type() == QNetworkProxy::HttpProxy) {
                if (!m_tunnelOpen) watch(fromProxy, piece);
            } else if (answer) {
                watchSocks(piece);
            }
            if (to->state() == QAbstractSocket::ConnectedState) to->write(piece);
        }
        if (from->state() != QAbstractSocket::UnconnectedState || from->bytesAvailable() > 0) return;
        if (to->state() == QAbstractSocket::ConnectedState) to->disconnectFromHost();
        if (to->state() == QAbstractSocket::UnconnectedState) deleteLater();
    }

    void closeAsTooLarge() {
        m_closed = true;
        m_tap->answerTooLarge();
        m_qtSide->disconnect(this);
        m_proxySide.disconnect(this);
        m_proxySide.abort();
        m_qtSide->abort();
        deleteLater();
    }

    // Until a tunnel is open, the first line the proxy sends after each of Qt's requests is
    // the status line of its answer.
    void watch(bool fromProxy, QByteArrayView piece) {
        if (!fromProxy) {
            m_awaitingAnswer = true;
            m_line.clear();
            return;
        }
        if (!m_awaitingAnswer) return;  // the rest of an answer (a 407's body, say)
        const qsizetype end = piece.indexOf('\n');
        const qsizetype room = ProxyStatusLine::kMaxLineBytes + 1 - m_line.size();
        m_line.append(piece.first(std::min(end < 0 ? piece.size() : end, room)));
        if (end < 0 && m_line.size() <= ProxyStatusLine::kMaxLineBytes) return;
        m_awaitingAnswer = false;
        const std::optional<ProxyStatusLine> answer = ProxyStatusLine::read(std::exchange(m_line, {}));
        if (!answer) return;
        m_tap->heard(*answer);
        m_tunnelOpen = answer->isSuccess();
    }

    // A SOCKS5 proxy's answers until the outcome of the connection request is among them.
    void watchSocks(QByteArrayView piece) {
        if (m_socksHeard) return;
        m_socks.append(piece.first(std::min(piece.size(), Socks5Answers::kMaxBytes - m_socks.size())));
        const Socks5Answers answers = Socks5Answers::read(m_socks);
        if (!answers.complete) return;
        m_socksHeard = true;
        if (answers.notSocks5) m_tap->heardNoSocks5Answer();
        else if (answers.refusal) m_tap->heard(*answers.refusal);
    }

    ProxyTap* m_tap;
    QTcpSocket* m_qtSide;
    QTcpSocket m_proxySide;
    QByteArray m_socks;  // the start of a SOCKS5 proxy's answers
    bool m_socksHeard = false;
    bool m_opened = false;  // the proxy was reached
    bool m_closed = false;
    bool m_awaitingAnswer = false;
    bool m_tunnelOpen = false;  // an HTTP proxy answered with success
    QByteArray m_line;
    qint64 m_handshakeBytes = 0;  // written towards the proxy before Qt's tunnel opened
    qint64 m_leftBytes = 0;       // taken by the system for sending to the proxy
};

void ProxyTap::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_answerTooLarge || !otherEndInThisProcess(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new ProxyTapLink(this, socket);
    }
}

// One connection of the manager: its CONNECT request, then bytes both ways. Each side's end
// is passed on only after every byte it sent: the server's as a half-close towards the network
// layer, which closes its own end once it has read the rest.
class RelayTunnel : public QObject {
public:
    RelayTunnel(ReplyRelay* relay, QTcpSocket* client, LocalSocket clientEnd)
        : QObject(relay), m_relay(relay), m_client(client), m_clientEnd(clientEnd) {
        m_client->setParent(this);
        m_client->setReadBufferSize(ReplyRelay::kPieceBytes);
        // Passed on as it comes: a small request or reply held back for more would wait for
        // the peer's delayed acknowledgement.
        m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const int one = 1;
        ::setsockopt(m_clientEnd.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connect(m_client, &QTcpSocket::readyRead, this, &RelayTunnel::fromClient);
        connect(m_client, &QTcpSocket::bytesWritten, this, &RelayTunnel::pumpDown);
        connect(m_client, &QTcpSocket::disconnected, this, &RelayTunnel::clientGone);
        fromClient();
    }

    ~RelayTunnel() override {
        if (m_relay) m_relay->forget(this);  // null once the relay itself is going
    }

    void pumpDown() {
        if (!m_relay || (m_phase != Phase::open && m_phase != Phase::serverDone)) return;
        while (m_client->bytesToWrite() < ReplyRelay::kPieceBytes) {
            const qint64 size = std::min({m_upstream->bytesAvailable(), ReplyRelay::kPieceBytes, m_relay->allowance()});
            if (size <= 0) break;
            const QByteArray piece = m_upstream->read(size);
            m_relay->count(piece.size());
            m_client->write(piece);
            emit m_relay->receivedFromServer(piece.size());
        }
        if (m_upstream->state() != QAbstractSocket::UnconnectedState || m_upstream->bytesAvailable() > 0) return;
        m_phase = Phase::serverDone;
        // The end goes after the last byte, once all of it has left the socket's buffer.
        if (m_client->bytesToWrite() > 0 || m_client->state() != QAbstractSocket::ConnectedState) return;
        m_phase = Phase::halfClosed;
        ::shutdown(int(m_client->socketDescriptor()), SHUT_WR);
        m_client->readAll();
    }

    void pumpUp() {
        if (m_phase != Phase::open) return;
        while (m_client->bytesAvailable() > 0) {
            // Through a tap, Qt's proxied socket takes all it is given at once: what may be on
            // its way inside the process is what was written to it and has not left the tap.
            const qint64 room = m_tap ? kTapWindowBytes - m_inTap : ReplyRelay::kPieceBytes - m_upstream->bytesToWrite();
            if (room <= 0) break;
            write(m_client->read(m_tap ? std::min(room, ReplyRelay::kPieceBytes) : ReplyRelay::kPieceBytes));
        }
        if (m_client->state() == QAbstractSocket::UnconnectedState && m_client->bytesAvailable() == 0) clientDone();
    }

    // At once, both ways.
    void cut() {
        m_phase = Phase::closing;
        m_client->abort();
        if (m_upstream) m_upstream->abort();
        deleteLater();
    }

private:
    enum class Phase {
        head,        // reading the CONNECT request, then connecting onward
        open,        // bytes both ways
        serverDone,  // the server closed: the rest of its bytes go to the network layer
        halfClosed,  // all passed on and the end sent: waiting for the network layer to close
        closing,
    };

    void fromClient() {
        switch (m_phase) {
        case Phase::head: break;
        case Phase::open: pumpUp(); return;
        case Phase::halfClosed: m_client->readAll(); return;  // nobody left to take it
        case Phase::serverDone:
        case Phase::closing: return;
        }
        if (m_upstream) return;  // connecting: the rest waits in the socket
        m_head += m_client->read(kMaxConnectHeadBytes + 1 - m_head.size());
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > kMaxConnectHeadBytes) cut();
            return;
        }
        const QList<QByteArray> requestLine = m_head.left(m_head.indexOf("\r\n")).split(' ');
        m_early = m_head.mid(end + 4);
        m_head.clear();
        const QUrl target(QStringLiteral("https://") + QString::fromLatin1(requestLine.value(1)));
        if (requestLine.size() != 3 || requestLine[0] != "CONNECT" || !target.isValid() || target.host().isEmpty() ||
            target.port() <= 0) {
            answer("HTTP/1.1 400 Bad Request\r\n");
            return;
        }
        const std::optional<QNetworkProxy> proxy = onwardProxy(target);
        if (!proxy) {
            answer("HTTP/1.1 502 Bad Gateway\r\n");
            return;
        }
        m_upstream = new QTcpSocket(this);
        QNetworkProxy onward = *proxy;
        if (onward.type() != QNetworkProxy::NoProxy) {
            auto* tap = new ProxyTap(onward, m_relay, [this](qint64 bytes) { leftForProxy(bytes); }, this);
            if (tap->listen()) {
                m_tap = tap;
                onward = tap->throughTap();
            } else {
                delete tap;
            }
        }
        m_upstream->setProxy(onward);
        m_upstream->setReadBufferSize(ReplyRelay::kPieceBytes);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            if (m_tap) m_tap->opened();
            m_phase = Phase::open;
            m_upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (m_upstream->proxy().type() == QNetworkProxy::NoProxy && m_upstream->socketDescriptor() >= 0)
                ::setsockopt(int(m_upstream->socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBytes, sizeof kUnsentBytes);
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!m_early.isEmpty()) write(std::exchange(m_early, {}));
            pumpUp();
            pumpDown();
        });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (m_phase != Phase::head) return;
            if (m_relay && m_tap) m_tap->tell(*m_relay, error);
            else if (m_relay) m_relay->noteOnwardFailure(error);
            answer(failure(error));
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, &RelayTunnel::pumpDown);
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
            if (m_relay && !m_tap) emit m_relay->sentOnward(bytes);  // through a tap, the tap tells
            pumpUp();
        });
        connect(m_upstream, &QTcpSocket::disconnected, this, &RelayTunnel::pumpDown);
        m_upstream->connectToHost(target.host(), quint16(target.port()));
    }

    void write(const QByteArray& piece) {
        if (m_tap) m_inTap += piece.size();
        m_upstream->write(piece);
    }

    // Bytes of the tunnel left for the application's proxy.
    void leftForProxy(qint64 bytes) {
        m_inTap = std::max<qint64>(0, m_inTap - bytes);
        if (m_relay) emit m_relay->sentOnward(bytes);
        pumpUp();
    }

    // A CONNECT that fails: the status, and the connection closes.
    void answer(const QByteArray& statusLine) {
        m_phase = Phase::closing;
        m_client->write(statusLine + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        m_client->disconnectFromHost();
        if (m_upstream) m_upstream->abort();
        if (m_client->state() == QAbstractSocket::UnconnectedState) deleteLater();
    }

    void clientGone() {
        if (m_phase == Phase::open) {
            pumpUp();  // what the network layer sent before it closed still goes out
            return;
        }
        if (m_upstream) m_upstream->abort();
        deleteLater();
    }

    // The network layer closed and everything it sent was passed on: the server's side closes
    // once that has left.
    void clientDone() {
        m_phase = Phase::closing;
        connect(m_upstream, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_upstream->disconnectFromHost();
        if (m_upstream->state() == QAbstractSocket::UnconnectedState) deleteLater();
    }

    QPointer<ReplyRelay> m_relay;
    QTcpSocket* m_client;
    LocalSocket m_clientEnd;
    QTcpSocket* m_upstream = nullptr;
    // What pumpUp() may have on its way to the application's proxy inside the process.
    static constexpr qint64 kTapWindowBytes = 2 * ReplyRelay::kPieceBytes;

    ProxyTap* m_tap = nullptr;  // between Qt and the application's proxy, when there is one
    qint64 m_inTap = 0;         // written towards the tap and not yet left for the proxy
    QByteArray m_head;
    QByteArray m_early;  // sent after the CONNECT before the tunnel was open
    Phase m_phase = Phase::head;
};

ReplyRelay::ReplyRelay(QObject* parent) : QObject(parent) {
    m_server.setMaxPendingConnections(64);
    connect(&m_server, &QTcpServer::newConnection, this, &ReplyRelay::accept);
}

ReplyRelay::~ReplyRelay() = default;

bool ReplyRelay::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void ReplyRelay::startCounting(qint64 budget) {
    m_onwardFailure.reset();
    m_proxyRefusal.reset();
    m_proxyAnswerBytes = 0;
    m_proxyAnswerTooLarge = false;
    m_proxyNotSocks5 = false;
    m_counting = true;
    m_budget = budget;
    m_counted = 0;
}

void ReplyRelay::stopCounting() {
    m_counting = false;
    for (const QPointer<RelayTunnel>& tunnel : QList(m_tunnels))
        if (tunnel) tunnel->pumpDown();
}

void ReplyRelay::forget(RelayTunnel* tunnel) {
    m_tunnels.removeIf([tunnel](const QPointer<RelayTunnel>& held) { return !held || held.data() == tunnel; });
}

qint64 ReplyRelay::allowance() const {
    return m_counting ? std::max<qint64>(0, m_budget - m_counted) : std::numeric_limits<qint64>::max();
}

void ReplyRelay::closeAll() {
    m_refusing = true;
    for (const QPointer<RelayTunnel>& tunnel : QList(m_tunnels)) {
        if (!tunnel) continue;
        tunnel->cut();
        m_lastClose.start();
    }
    m_tunnels.clear();
}

void ReplyRelay::cutAll() {
    for (const QPointer<RelayTunnel>& tunnel : std::exchange(m_tunnels, {}))
        if (tunnel) tunnel->cut();
}

void ReplyRelay::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const std::optional<LocalSocket> otherEnd = m_refusing ? std::nullopt : otherEndInThisProcess(*socket);
        if (!otherEnd) {
            if (m_refusing) m_lastClose.start();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_tunnels.append(new RelayTunnel(this, socket, *otherEnd));
    }
}
