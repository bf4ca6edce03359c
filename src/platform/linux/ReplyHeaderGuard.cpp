// The header bounds of ReplyHeaderGuard, kept at the socket: the network layer shows neither
// the header bytes it has read nor its connections, so the guard finds the connections in the
// process's own descriptor table (the TCP sockets to the reply's host and port that were not
// open when the guard was made) and reads what each has received from the kernel (TCP_INFO).
#include "platform/ReplyHeaderGuard.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <optional>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

struct ReplyHeaderGuard::State {
    quint64 sequence = 0;          // guards made later have larger numbers
    QSet<quint64> foreignSockets;  // open before the guard was made: never its replies'
    std::atomic<Outcome> outcome{Outcome::none};
    std::atomic<int> cleanups{0};  // stopped replies whose connections are still being closed
};

namespace {
// Every guard alive, so that a socket opened after a guard was made is held to be the newest
// guard's that had not seen it: a later request to the same host is never taken for an
// earlier one's (for its bytes, or when the earlier one closes its connections).
QMutex g_guardsMutex;
QList<std::weak_ptr<ReplyHeaderGuard::State>> g_guards;
quint64 g_lastSequence = 0;

bool claimedByNewerGuard(const ReplyHeaderGuard::State& state, quint64 inode) {
    QMutexLocker locker(&g_guardsMutex);
    for (const auto& weak : std::as_const(g_guards)) {
        const auto other = weak.lock();
        if (other && other->sequence > state.sequence && !other->foreignSockets.contains(inode)) return true;
    }
    return false;
}

// How often a watched reply's connections are looked at: a peer sending headers as fast as
// loopback TLS goes (about 60 MB/s) gets about 3 MB past the bound before it is stopped.
constexpr int kTickMilliseconds = 50;
// After a reply is stopped, the network layer may open a new connection and ask again: its
// connections are closed for as long as new ones keep coming, and this long after the last.
constexpr qint64 kQuietMilliseconds = 1000;

struct TcpSocket {
    int fd = -1;
    quint64 inode = 0;
    QHostAddress peer;
    quint16 port = 0;
    qint64 received = 0;  // read by the process: what the kernel still holds is not counted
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

// The process's connected TCP sockets, each with its peer and the bytes it has received.
QList<TcpSocket> tcpSockets() {
    QList<TcpSocket> sockets;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return sockets;
    while (const dirent* entry = ::readdir(folder)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        if (!ok || fd == ::dirfd(folder)) continue;
        sockaddr_storage address{};
        socklen_t addressLength = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) continue;
        if (address.ss_family != AF_INET && address.ss_family != AF_INET6) continue;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0) continue;
        const std::optional<quint64> inode = socketInode(fd);
        if (!inode) continue;
        TcpSocket socket;
        socket.fd = fd;
        socket.inode = *inode;
        socket.peer = QHostAddress(reinterpret_cast<const sockaddr*>(&address));
        socket.port = address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)
                                                   : ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
        int unread = 0;
        if (::ioctl(fd, SIOCINQ, &unread) != 0) unread = 0;
        socket.received = qint64(info.tcpi_bytes_received) - unread;
        sockets.append(socket);
    }
    ::closedir(folder);
    return sockets;
}

// One watched reply: its headers' bytes and deadline, and once it is stopped, the closing of
// its connections. Lives on the reply's thread and deletes itself when done.
class HeaderWatch : public QObject {
public:
    HeaderWatch(std::shared_ptr<ReplyHeaderGuard::State> state, QNetworkReply* reply, const QUrl& url,
                std::chrono::milliseconds deadline)
        : m_state(std::move(state)), m_reply(reply), m_port(quint16(url.port(url.scheme() == QLatin1String("http") ? 80 : 443))),
          m_deadline(deadline.count()) {
        const QString host = url.host();
        const QHostAddress literal(host);
        if (!literal.isNull()) {
            m_addresses = {literal};
        } else {
            // The address the network layer connected to comes from the same cached lookup.
            QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
                if (info.error() == QHostInfo::NoError) m_addresses = info.addresses();
            });
        }
        for (const TcpSocket& socket : ours()) m_baseline.insert(socket.inode, socket.received);
        m_started.start();
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (!m_stopped && m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) done();
        });
        // An upload that moves shows the exchange alive: the deadline counts from its last step.
        connect(reply, &QNetworkReply::uploadProgress, this, [this] { m_started.restart(); });
        // A reply that ended before its headers (aborted by its caller, say) leaves the network
        // layer reading them all the same: its connections are closed too.
        connect(reply, &QNetworkReply::finished, this, [this] {
            if (m_stopped) return;
            if (m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) done();
            else closeAll();
        });
        connect(&m_tick, &QTimer::timeout, this, &HeaderWatch::tick);
        m_tick.start(kTickMilliseconds);
    }

private:
    // The sockets that may carry the reply: opened since the guard was made, to its port and
    // (once known) one of its host's addresses.
    QList<TcpSocket> ours() const {
        QList<TcpSocket> result;
        for (const TcpSocket& socket : tcpSockets()) {
            if (socket.port != m_port || m_state->foreignSockets.contains(socket.inode)) continue;
            if (claimedByNewerGuard(*m_state, socket.inode)) continue;
            if (!m_addresses.isEmpty() &&
                std::none_of(m_addresses.begin(), m_addresses.end(), [&](const QHostAddress& address) {
                    return address.isEqual(socket.peer, QHostAddress::TolerantConversion);
                }))
                continue;
            result.append(socket);
        }
        return result;
    }

    void tick() {
        if (!m_reply && !m_stopped) closeAll();  // gone without a word: its connections go too
        if (m_stopped) {
            closeConnections();
            if (m_quiet.elapsed() >= kQuietMilliseconds) {
                m_state->cleanups.fetch_sub(1);
                finish();
            }
            return;
        }
        qint64 headerBytes = 0;
        for (const TcpSocket& socket : ours()) headerBytes += socket.received - m_baseline.value(socket.inode, 0);
        const bool tooLarge = headerBytes > ReplyHeaderGuard::kMaxHeaderBytes;
        if (!tooLarge && m_started.elapsed() <= m_deadline) return;
        // The network thread may have reported the headers to a reply whose thread has not
        // taken the report yet (a busy machine): it is taken first.
        QPointer<HeaderWatch> self(this);
        QCoreApplication::sendPostedEvents(m_reply, QEvent::MetaCall);
        if (!self || m_done || m_stopped || !m_reply) return;
        stop(tooLarge ? ReplyHeaderGuard::Outcome::tooLarge : ReplyHeaderGuard::Outcome::deadlinePassed);
    }

    void closeAll() {
        m_stopped = true;
        m_state->cleanups.fetch_add(1);
        m_quiet.start();
        closeConnections();
    }

    void stop(ReplyHeaderGuard::Outcome outcome) {
        m_state->outcome = outcome;
        Log::line(outcome == ReplyHeaderGuard::Outcome::tooLarge
                      ? QStringLiteral("HttpTransport: a reply's headers passed %1 bytes; its connection is closed")
                            .arg(ReplyHeaderGuard::kMaxHeaderBytes)
                      : QStringLiteral("HttpTransport: a reply's headers did not end within %1 ms; its connection is closed")
                            .arg(m_deadline));
        closeAll();
        // Closed first: the abort alone would leave the network layer reading the headers.
        if (m_reply) m_reply->abort();
    }

    void closeConnections() {
        for (const TcpSocket& socket : ours()) {
            if (m_closed.contains(socket.inode)) continue;
            m_closed.insert(socket.inode);
            ::shutdown(socket.fd, SHUT_RDWR);
            m_quiet.start();
        }
    }

    void done() {
        if (m_stopped) return;
        finish();
    }

    void finish() {
        m_done = true;
        m_tick.stop();
        if (m_reply) m_reply->disconnect(this);
        deleteLater();
    }

    std::shared_ptr<ReplyHeaderGuard::State> m_state;
    QPointer<QNetworkReply> m_reply;
    quint16 m_port;
    qint64 m_deadline;
    QList<QHostAddress> m_addresses;
    QHash<quint64, qint64> m_baseline;  // what the reply's reused connections had received before it
    QSet<quint64> m_closed;
    QElapsedTimer m_started;
    QElapsedTimer m_quiet;
    QTimer m_tick;
    bool m_stopped = false;
    bool m_done = false;
};
}  // namespace

ReplyHeaderGuard::ReplyHeaderGuard() : m_state(std::make_shared<State>()) {
    for (const TcpSocket& socket : tcpSockets()) m_state->foreignSockets.insert(socket.inode);
    QMutexLocker locker(&g_guardsMutex);
    m_state->sequence = ++g_lastSequence;
    g_guards.append(m_state);
}

ReplyHeaderGuard::~ReplyHeaderGuard() {
    QMutexLocker locker(&g_guardsMutex);
    g_guards.removeIf([](const std::weak_ptr<State>& weak) { return weak.expired(); });
}

void ReplyHeaderGuard::watch(QNetworkReply* reply, const QUrl& url, std::chrono::milliseconds deadline) {
    m_state->outcome = Outcome::none;
    new HeaderWatch(m_state, reply, url, deadline);
}

ReplyHeaderGuard::Outcome ReplyHeaderGuard::outcome() const { return m_state->outcome.load(); }

void ReplyHeaderGuard::settle() {
    while (m_state->cleanups.load() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString ReplyHeaderGuard::describe(Outcome outcome, std::chrono::milliseconds deadline) {
    switch (outcome) {
    case Outcome::tooLarge:
        return QStringLiteral("the server's reply headers passed %1 MiB").arg(kMaxHeaderBytes >> 20);
    case Outcome::deadlinePassed:
        return QStringLiteral("the server's reply headers did not arrive within %1 seconds")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
    case Outcome::none: break;
    }
    return {};
}
