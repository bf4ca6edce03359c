#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
class QSocketNotifier;

// This process's own connection to the session's Wayland compositor. Qt's windows keep
// theirs (they may even run through Xwayland); the clipboard, keyboard and window backends
// bind the compositor's extra protocols on this one. Everything happens on the main thread:
// a socket notifier reads the compositor's events and the event loop sends our requests
// before it sleeps.
//
// When the compositor goes away the connection says so once (`lost`) and stays inert: its
// objects are never freed (the backends still hold them), and libwayland drops every
// request sent on a broken connection.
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

signals:
    // The compositor closed the connection or it failed; sent once.
    void lost();
    // The seat's capabilities changed (a keyboard came or went).
    void seatCapabilitiesChanged();

private:
    struct Global {
        quint32 name;
        QByteArray interface;
        quint32 version;
    };

    explicit WaylandConnection(wl_display* display);
    bool setUp();
    void readEvents();
    void dispatchQueued();
    void fail();

    static void handleGlobal(void* data, wl_registry* registry, quint32 name, const char* interface, quint32 version);
    static void handleGlobalRemove(void* data, wl_registry* registry, quint32 name);
    static void handleSeatCapabilities(void* data, wl_seat* seat, quint32 capabilities);
    static void handleSeatName(void* data, wl_seat* seat, const char* name);

    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    quint32 m_seatCapabilities = 0;
    std::vector<Global> m_globals;
    QSocketNotifier* m_notifier = nullptr;
    bool m_alive = true;
};
