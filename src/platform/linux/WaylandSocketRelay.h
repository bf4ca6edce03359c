#pragma once

#include <QByteArray>
#include <memory>
#include <thread>

// Stands between libwayland and the compositor's socket, so that this process reads the
// compositor's messages as fast as they come. The compositor's writes never wait: when a
// burst is larger than the kernel holds for one client (about 190 KB here) it drops that
// client, and one clipboard offer of a few thousand types is such a burst. A client that
// reads promptly still loses that race, since libwayland reads 4 KB at a time and decodes
// each message before it reads on. A thread of the relay's own moves whole socket buffers
// into memory of ours and hands them on at the pace the main thread reads them; file
// descriptors travel with the bytes they came with, in both directions.
class WaylandSocketRelay {
public:
    // Connects to the compositor's socket at `path`; nullptr when nothing answers there.
    static std::unique_ptr<WaylandSocketRelay> connect(const QByteArray& path);
    // The socket path of a display name as libwayland resolves it (WAYLAND_DISPLAY when
    // empty, relative names in XDG_RUNTIME_DIR); empty when it cannot be resolved.
    static QByteArray socketPath(const QByteArray& name);
    ~WaylandSocketRelay();
    WaylandSocketRelay(const WaylandSocketRelay&) = delete;
    WaylandSocketRelay& operator=(const WaylandSocketRelay&) = delete;

    // The end for wl_display_connect_to_fd, which takes it over; once only.
    int takeClientEnd();

    // What the relay holds for one side at most; a side that falls further behind (a client
    // that never reads, a compositor that never reads) ends the connection.
    static constexpr qint64 kMostPendingBytes = 64ll * 1024 * 1024;

private:
    WaylandSocketRelay(int compositor, int relayEnd, int clientEnd, int stopRead, int stopWrite);
    void run();

    int m_compositor;
    int m_relayEnd;
    int m_clientEnd;
    int m_stopRead, m_stopWrite;
    std::thread m_thread;
};
