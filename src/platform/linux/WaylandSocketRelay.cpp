/*
 * Copies bytes and SCM_RIGHTS descriptors on a thread of its own, between the compositor's socket
 * and one end of a socketpair whose other end goes to libwayland. Each direction is a Direction
 * queue of Chunks: readInto drains a socket into it without blocking, writeFrom sends as much as
 * the other side takes, and poll asks for POLLOUT only while the queue for that side holds
 * something. The thread stops on a stop byte, when libwayland closes its end, when a queue grows
 * past kMostPendingBytes, or once the compositor closed and its last bytes were handed on; it then
 * shuts both sockets down so libwayland sees the end. The destructor wakes the thread through a
 * pipe, joins it and closes the descriptors it still owns.
 */
#include "platform/linux/WaylandSocketRelay.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The kernel passes at most this many descriptors in one message.
constexpr int kMostDescriptors = 253;
// Each recvmsg reads up to 256 KiB into one buffer, allocated once in run and reused.
constexpr size_t kReadSize = 256 * 1024;

// Bytes on their way to one side, with the descriptors that go with their first byte.
struct Chunk {
    QByteArray bytes;
    std::vector<int> fds;
    // Counts bytes already written, so a partial sendmsg resumes at bytes.data() + sent.
    qsizetype sent = 0;
};

struct Direction {
    std::deque<Chunk> chunks;
    // The unsent bytes of all chunks, compared with kMostPendingBytes; descriptors of chunks never
    // delivered are closed when the loop ends with data still queued.
    qint64 pending = 0;

    ~Direction() {
        for (Chunk& chunk : chunks)
            for (int fd : chunk.fds) ::close(fd);
    }
};

// Reads what `from` has into `to`. False at the end of the stream or on an error.
bool readInto(int from, Direction& to, std::vector<char>& buffer) {
    for (;;) {
        iovec vector{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC keeps received descriptors from leaking into child processes.
        const ssize_t n = ::recvmsg(from, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the socket is drained, which is success; any other error ends that side.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        Chunk chunk;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            // Two descriptors give a cmsg_len of CMSG_LEN(8), so (CMSG_LEN(8) - CMSG_LEN(0)) / 4 =
            // 2.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(header));
            for (size_t i = 0; i < count; ++i) {
                int fd;
                // memcpy, since CMSG_DATA need not be aligned for an int.
                std::memcpy(&fd, fds + i, sizeof fd);
                chunk.fds.push_back(fd);
            }
        }
        const bool truncated = message.msg_flags & MSG_CTRUNC;
        if (n == 0) {
            // At the end of the stream any descriptors that still came are closed, as no bytes
            // carry them on.
            for (int fd : chunk.fds) ::close(fd);
            return false;
        }
        // Only the n bytes read are copied, so the buffer is free for the next call.
        chunk.bytes = QByteArray(buffer.data(), qsizetype(n));
        to.pending += n;
        to.chunks.push_back(std::move(chunk));
        // Lost descriptors would shift every later one: the stream is no longer sound.
        if (truncated) return false;
    }
}

// Writes what `from` holds into `to` as far as it takes it. False on an error.
bool writeFrom(Direction& from, int to) {
    while (!from.chunks.empty()) {
        Chunk& chunk = from.chunks.front();
        iovec vector{chunk.bytes.data() + chunk.sent, size_t(chunk.bytes.size() - chunk.sent)};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
        // Descriptors ride with the first send of their chunk; after it succeeds they are cleared,
        // so later partial sends of the same chunk carry none.
        if (!chunk.fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * chunk.fds.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * chunk.fds.size());
            std::memcpy(CMSG_DATA(header), chunk.fds.data(), sizeof(int) * chunk.fds.size());
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE for the whole
        // process.
        const ssize_t n = ::sendmsg(to, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN leaves the queue as it is and reports success; poll then waits for POLLOUT.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        // The descriptors went with the first byte: ours are copies to close.
        for (int fd : chunk.fds) ::close(fd);
        chunk.fds.clear();
        // A 10000-byte chunk that takes 6000 keeps sent at 6000 and stays in front, and pending
        // drops by 6000; the next call sends the other 4000.
        chunk.sent += n;
        from.pending -= n;
        if (chunk.sent == chunk.bytes.size()) from.chunks.pop_front();
    }
    return true;
}
}  // namespace

QByteArray WaylandSocketRelay::socketPath(const QByteArray& name) {
    // An empty name with WAYLAND_DISPLAY unset gives "wayland-0"; "wayland-1" under
    // XDG_RUNTIME_DIR "/tmp/run" gives "/tmp/run/wayland-1"; an absolute name is kept as it is.
    QByteArray display = name.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : name;
    if (display.isEmpty()) display = "wayland-0";
    if (display.startsWith('/')) return display;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    return runtime + '/' + display;
}

std::unique_ptr<WaylandSocketRelay> WaylandSocketRelay::connect(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the zeroed address supplies; an empty
    // or overlong path gives nullptr.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (compositor < 0) return nullptr;
    // A local socket connects at once or not at all.
    if (::connect(compositor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(compositor);
        return nullptr;
    }
    // pair[1] is the relay's end and pair[0] the client's; the stop pipe lets the destructor wake
    // the thread.
    int pair[2], stop[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(compositor);
        return nullptr;
    }
    if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(compositor);
        ::close(pair[0]);
        ::close(pair[1]);
        return nullptr;
    }
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    std::unique_ptr<WaylandSocketRelay> relay(new WaylandSocketRelay(compositor, pair[1], pair[0], stop[0], stop[1]));
    // The thread gets a raw pointer; the destructor joins it before any member goes away.
    relay->m_thread = std::thread([raw = relay.get()] { raw->run(); });
    return relay;
}

WaylandSocketRelay::WaylandSocketRelay(int compositor, int relayEnd, int clientEnd, int stopRead, int stopWrite)
    : m_compositor(compositor), m_relayEnd(relayEnd), m_clientEnd(clientEnd), m_stopRead(stopRead), m_stopWrite(stopWrite) {}

WaylandSocketRelay::~WaylandSocketRelay() {
    const char stop = 0;
    // The stop byte wakes poll, and the join comes before the closes, so the thread never uses a
    // closed descriptor; a taken client end is -1 and is skipped.
    [[maybe_unused]] const ssize_t written = ::write(m_stopWrite, &stop, 1);
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_compositor, m_relayEnd, m_clientEnd, m_stopRead, m_stopWrite})
        if (fd >= 0) ::close(fd);
}

int WaylandSocketRelay::takeClientEnd() {
    const int fd = m_clientEnd;
    // A second call returns -1.
    m_clientEnd = -1;
    return fd;
}

void WaylandSocketRelay::run() {
    Direction toClient, toCompositor;
    // The queues and the buffer belong to the thread alone, so they need no lock.
    std::vector<char> buffer(kReadSize);
    bool compositorOpen = true;
    for (;;) {
        pollfd watched[3] = {
            {compositorOpen ? m_compositor : -1, short(POLLIN | (toCompositor.chunks.empty() ? 0 : POLLOUT)), 0},
            {m_relayEnd, short(POLLIN | (toClient.chunks.empty() ? 0 : POLLOUT)), 0},
            {m_stopRead, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop outranks queued data: it is dropped, and the Direction destructors close its
        // descriptors.
        if (watched[2].revents) break;
        // POLLHUP and POLLERR also lead to a read, so that recvmsg reports the end or the error.
        if (compositorOpen && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)))
            compositorOpen = readInto(m_compositor, toClient, buffer);
        if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readInto(m_relayEnd, toCompositor, buffer)) break;  // libwayland let go
        }
        // A failed write to the compositor only closes that side; what the compositor already sent
        // is still delivered.
        if (compositorOpen && !writeFrom(toCompositor, m_compositor)) compositorOpen = false;
        if (!writeFrom(toClient, m_relayEnd)) break;
        // Either queue over 64 MiB ends the relay, so a side that never reads cannot grow memory
        // without bound.
        if (toClient.pending > kMostPendingBytes || toCompositor.pending > kMostPendingBytes) break;
        // The compositor has gone: what it sent last (an error's reason) is handed on, then
        // libwayland reads the end.
        if (!compositorOpen && toClient.chunks.empty()) break;
    }
    ::shutdown(m_relayEnd, SHUT_RDWR);
    ::shutdown(m_compositor, SHUT_RDWR);
}
