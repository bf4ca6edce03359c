#pragma once

#include <QByteArray>
#include <QObject>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
class QSocketNotifier;
class WaylandSocketRelay;

// This process's own connection to the session's Wayland compositor. Qt's windows keep
// theirs (they may even run through Xwayland); the clipboard, keyboard and window backends
// bind the compositor's extra protocols on this one. Everything happens on the main thread:
// a socket notifier reads the compositor's events and the event loop sends our requests
// before it sleeps.
//
// The compositor's messages are read off its socket by a relay thread (WaylandSocketRelay),
// so that a burst of them never finds the socket full, which would end the connection.
//
// When the connection breaks while the compositor still runs (it dropped this client),
// it is made again: `lost` tells the backends to let go of their objects at once (they
// belong to the broken connection, which is freed later), then tries follow with growing
// pauses, and `reconnected` tells them to bind anew on the fresh one. Requests sent while it
// is broken are dropped by libwayland.
class WaylandConnection : public QObject {
    Q_OBJECT
public:
    ~WaylandConnection() override;

    // True when the desktop session is Wayland: WAYLAND_DISPLAY is set, or the session
    // says it is a Wayland one.
    static bool isWaylandSession();
    // The session's connection, made on first use and never destroyed; nullptr when this
    // is no Wayland session or the compositor does not answer.
    static WaylandConnection* shared();
    // A connection of its own to `name` (a socket name or an absolute path); nullptr when
    // nothing answers there. For tools and tests.
    static std::unique_ptr<WaylandConnection> open(const QByteArray& name);

    bool isAlive() const { return m_alive; }
    // Counts the connections made so far: objects of an earlier one are gone.
    quint64 generation() const { return m_generation; }
    wl_display* display() const { return m_display; }
    // The session's first seat, or nullptr when the compositor has none.
    wl_seat* seat() const { return m_seat; }
    // Whether the seat has a keyboard right now (a real one or a virtual one).
    bool seatHasKeyboard() const { return m_seatCapabilities & 2u; }

    // Whether the compositor offers the global `interfaceName`, and at which version.
    bool offers(const char* interfaceName) const { return offeredVersion(interfaceName) > 0; }
    quint32 offeredVersion(const char* interfaceName) const;
    // Binds the compositor's global of `interface` at the highest version it offers up to
    // `maxVersion`; nullptr when it offers none. The version bound goes to `boundVersion`.
    void* bind(const wl_interface* interface, quint32 maxVersion, quint32* boundVersion = nullptr);

    // Sends the requests queued so far.
    void flush();
    // Waits, for at most `timeoutMs`, until the compositor has handled every request sent so
    // far, dispatching the events it sends meanwhile. False when the time ran out or the
    // connection broke.
    bool roundtrip(int timeoutMs = 2000);

    // Pauses between tries to connect again after a loss: doubling from the first, at most
    // the longest. A connection dropped again soon after it was made doubles the pause too
    // (the compositor still has what dropped it, such as a clipboard offer too long for its
    // buffers), and no more tries are made after kMostReconnectTries failed in a row (a
    // compositor that has ended).
    static constexpr int kFirstReconnectDelayMs = 100;
    static constexpr int kLongestReconnectDelayMs = 30000;
    static constexpr int kMostReconnectTries = 12;

signals:
    // The connection broke; every object made on it must be destroyed now (locally: nothing
    // reaches the compositor any more).
    void lost();
    // Connected again after a loss: the globals and the seat are there anew.
    void reconnected();
    // The seat's capabilities changed (a keyboard came or went).
    void seatCapabilitiesChanged();

private:
    struct Global {
        quint32 name;
        QByteArray interface;
        quint32 version;
    };

    WaylandConnection(const QByteArray& name);
    bool connectDisplay();
    void disconnectDisplay();
    bool setUp();
    void reconnect();
    int reconnectDelayMs() const;
    void readEvents();
    void dispatchQueued();
    void fail();

    static void handleGlobal(void* data, wl_registry* registry, quint32 name, const char* interface, quint32 version);
    static void handleGlobalRemove(void* data, wl_registry* registry, quint32 name);
    static void handleSeatCapabilities(void* data, wl_seat* seat, quint32 capabilities);
    static void handleSeatName(void* data, wl_seat* seat, const char* name);

    QByteArray m_name;
    std::unique_ptr<WaylandSocketRelay> m_relay;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    quint32 m_seatCapabilities = 0;
    std::vector<Global> m_globals;
    QSocketNotifier* m_notifier = nullptr;
    bool m_alive = true;
    bool m_reconnecting = false;
    quint64 m_generation = 1;
    int m_failedTries = 0;
    // Connections dropped before they were steady, since the last steady one.
    int m_quickDrops = 0;
    QElapsedTimer m_connectedFor;
    QTimer* m_reconnectTimer = nullptr;
};
