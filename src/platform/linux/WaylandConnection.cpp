/*
 * Opens this process's client connection, through a socket relay or an inherited socket, and binds
 * the first seat during set-up. From then on, libwayland is driven from the Qt event loop: the
 * socket notifier calls readEvents to read and dispatch, and the dispatcher's aboutToBlock calls
 * dispatchQueued to dispatch what is queued and flush requests. Every libwayland error goes
 * through fail. fail marks the connection dead once, emits lost and arms a single-shot timer whose
 * reconnect tears the old display down, repeats connectDisplay and setUp, and on success bumps the
 * generation and emits reconnected. m_alive gates every entry point, and m_reconnecting keeps a
 * failing set-up inside reconnect from starting another cycle.
 */
#include "platform/linux/WaylandConnection.h"

#include "platform/Log.h"
#include "platform/linux/WaylandSocketRelay.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <wayland-client.h>

namespace {
// Seat versions past 5 only add events this process does not use.
constexpr quint32 kSeatVersion = 5;
// The compositor answers a round trip at once; this only bounds a hung one.
constexpr int kSetUpTimeoutMs = 2000;
// A connection that lasted this long was no drop in a row: the pauses start short again.
constexpr qint64 kSteadyConnectionMs = 30000;
}  // namespace

bool WaylandConnection::isWaylandSession() {
    // WAYLAND_DISPLAY wins whatever XDG_SESSION_TYPE says; the type comparison ignores case, so
    // "Wayland" also counts.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

WaylandConnection* WaylandConnection::shared() {
    // Created on first use and never destroyed: the backends keep its objects until exit.
    static WaylandConnection* connection = [] () -> WaylandConnection* {
        // The lambda runs once, so a non-Wayland session or an unanswered open caches nullptr and
        // later calls never try again.
        if (!isWaylandSession()) return nullptr;
        // An empty name lets connectDisplay take an inherited WAYLAND_SOCKET, or resolve
        // WAYLAND_DISPLAY through socketPath.
        std::unique_ptr<WaylandConnection> made = open(QByteArray());
        if (!made) Log::line(QStringLiteral("Wayland: the compositor of this session does not answer"));
        return made.release();
    }();
    return connection;
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QByteArray& name) {
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(name));
    // Either step failing frees the half-made connection through the unique_ptr; the destructor's
    // disconnectDisplay frees whatever registry, seat or display already exists.
    if (!connection->connectDisplay() || !connection->setUp()) return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(const QByteArray& name) : m_name(name) {}

WaylandConnection::~WaylandConnection() {
    // Only a connection whose backends went first goes away (a tool's, a test's, a failed
    // set-up): its remaining proxies are destroyed with it.
    disconnectDisplay();
}

bool WaylandConnection::connectDisplay() {
    // A socket handed over by a parent is used as it is.
    if (m_name.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) {
        // This path has no relay in between, and it does not start m_connectedFor, so fail counts
        // every loss of such a connection as a quick drop.
        m_display = wl_display_connect(nullptr);
        return m_display != nullptr;
    }
    m_relay = WaylandSocketRelay::connect(WaylandSocketRelay::socketPath(m_name));
    if (!m_relay) return false;
    // The client end now belongs to libwayland and the relay no longer closes it; if the connect
    // fails, resetting the relay stops its thread.
    m_display = wl_display_connect_to_fd(m_relay->takeClientEnd());
    if (m_display == nullptr) m_relay.reset();
    // Restarted on each attempt, so fail measures the age of the latest connection only.
    m_connectedFor.start();
    return m_display != nullptr;
}

void WaylandConnection::disconnectDisplay() {
    // The notifier goes before the display so it never watches a closed descriptor, and the
    // proxies go before wl_display_disconnect, which owns their memory; clearing the globals and
    // capabilities makes offers() and seatHasKeyboard() report nothing until the next set-up.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_seat) wl_seat_destroy(m_seat);
    if (m_registry) wl_registry_destroy(m_registry);
    m_seat = nullptr;
    m_registry = nullptr;
    if (m_display) wl_display_disconnect(m_display);
    m_display = nullptr;
    m_relay.reset();
    m_globals.clear();
    m_seatCapabilities = 0;
}

bool WaylandConnection::setUp() {
    static const wl_registry_listener registryListener = {&WaylandConnection::handleGlobal,
                                                          &WaylandConnection::handleGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The first round trip returns once every global has been announced, and handleGlobal binds
    // the seat on the way; the second, made only when a seat was bound, brings its capabilities
    // event, so seatHasKeyboard is correct when setUp returns.
    if (!roundtrip(kSetUpTimeoutMs)) return false;  // every global announced
    if (m_seat && !roundtrip(kSetUpTimeoutMs)) return false;  // the seat's capabilities

    // setUp runs again on each reconnect: the old notifier was deleted in disconnectDisplay, and
    // UniqueConnection keeps the aboutToBlock hook from being connected twice.
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
    // Requests go out before the event loop sleeps, whoever queued them.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &WaylandConnection::dispatchQueued,
                Qt::UniqueConnection);
    return true;
}

void WaylandConnection::handleGlobal(void* data, wl_registry* registry, quint32 name, const char* interface,
                                     quint32 version) {
    auto* self = static_cast<WaylandConnection*>(data);
    self->m_globals.push_back({name, QByteArray(interface), version});
    // Only the first wl_seat is bound, at min(offered, 5); later seats are still recorded in
    // m_globals.
    if (self->m_seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
        static const wl_seat_listener seatListener = {&WaylandConnection::handleSeatCapabilities,
                                                      &WaylandConnection::handleSeatName};
        self->m_seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion)));
        wl_seat_add_listener(self->m_seat, &seatListener, self);
    }
}

void WaylandConnection::handleGlobalRemove(void* data, wl_registry*, quint32 name) {
    auto* self = static_cast<WaylandConnection*>(data);
    // Only the list entry goes; a removed seat's proxy is not destroyed here.
    std::erase_if(self->m_globals, [name](const Global& global) { return global.name == name; });
}

void WaylandConnection::handleSeatCapabilities(void* data, wl_seat*, quint32 capabilities) {
    auto* self = static_cast<WaylandConnection*>(data);
    // Repeated equal values emit nothing: a second capabilities event of 3 after a first one of 3
    // leaves listeners undisturbed.
    if (self->m_seatCapabilities == capabilities) return;
    self->m_seatCapabilities = capabilities;
    emit self->seatCapabilitiesChanged();
}

// The seat sends its name at the bound version, and libwayland calls the listener slot for each
// event it dispatches, so this slot must exist even though the name is unused.
void WaylandConnection::handleSeatName(void*, wl_seat*, const char*) {}

quint32 WaylandConnection::offeredVersion(const char* interfaceName) const {
    // Returns the first match, and 0 means not offered, since protocol versions start at 1.
    for (const Global& global : m_globals)
        if (global.interface == interfaceName) return global.version;
    return 0;
}

void* WaylandConnection::bind(const wl_interface* interface, quint32 maxVersion, quint32* boundVersion) {
    if (!m_alive) return nullptr;
    for (const Global& global : m_globals) {
        if (global.interface != interface->name) continue;
        // The lowest of three: an offered 3, a maxVersion of 1 and an interface version of 1 bind
        // version 1; a dead connection binds nothing, and boundVersion is written only on success.
        const quint32 version = std::min({global.version, maxVersion, quint32(interface->version)});
        if (boundVersion) *boundVersion = version;
        return wl_registry_bind(m_registry, global.name, interface, version);
    }
    return nullptr;
}

void WaylandConnection::flush() {
    if (!m_alive) return;
    // A full socket (EAGAIN) is sent later, when the loop is about to sleep again.
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) fail();
}

void WaylandConnection::dispatchQueued() {
    if (!m_alive) return;
    // Events already read, by a round trip or by readEvents, are dispatched before the loop
    // sleeps, then the requests any backend queued are flushed.
    if (wl_display_dispatch_pending(m_display) < 0) return fail();
    flush();
}

void WaylandConnection::readEvents() {
    if (!m_alive) return;
    // prepare_read refuses while events are queued, so they are dispatched until the queue is
    // empty; only then may read_events consume the data the notifier signalled.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) return fail();
    }
    if (wl_display_read_events(m_display) < 0) return fail();
    dispatchQueued();
}

bool WaylandConnection::roundtrip(int timeoutMs) {
    if (!m_alive) return false;
    bool done = false;
    static const wl_callback_listener doneListener = {
        [](void* data, wl_callback* callback, quint32) {
            *static_cast<bool*>(data) = true;
            wl_callback_destroy(callback);
        }};
    // The sync callback fires once the compositor has handled every earlier request; `done` lives
    // on this stack frame.
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &doneListener, &done);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done) {
        // Events may already be queued, including the callback's own, so they are dispatched
        // before waiting.
        if (wl_display_dispatch_pending(m_display) < 0) break;
        if (done) break;
        // The sync request must leave the buffer, or no answer would ever come.
        if (wl_display_flush(m_display) < 0 && errno != EAGAIN) break;
        if (wl_display_prepare_read(m_display) != 0) continue;
        pollfd descriptor{wl_display_get_fd(m_display), POLLIN, 0};
        // remainingTime falls to 0 once the deadline passes, so poll then returns at once.
        const int ready = ::poll(&descriptor, 1, int(deadline.remainingTime()));
        if (ready <= 0) {
            // Every prepare_read not followed by read_events must be cancelled; an interrupted
            // poll simply waits again.
            wl_display_cancel_read(m_display);
            if (ready < 0 && errno == EINTR) continue;
            // Out of time: the callback is freed when it fires, and then marks nothing of ours.
            static bool lateAnswer = false;
            wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), &lateAnswer);
            // A timeout does not call fail: the connection stays alive, and only this wait gives
            // up.
            return false;
        }
        if (wl_display_read_events(m_display) < 0) break;
    }
    // Reached only through a break, that is a dispatch, flush or read error, which ends the
    // connection.
    if (!done) {
        fail();
        return false;
    }
    return true;
}

void WaylandConnection::fail() {
    // Only the first failure acts; while reconnect runs, the failure is only marked, so reconnect
    // sees m_alive false after its set-up.
    if (!m_alive) return;
    m_alive = false;
    if (m_reconnecting) return;
    const int error = wl_display_get_error(m_display);
    Log::line(QStringLiteral("Wayland: the connection to the compositor ended (%1)")
                  .arg(QString::fromLocal8Bit(std::strerror(error ? error : EPIPE))));
    if (m_notifier) m_notifier->setEnabled(false);
    emit lost();
    // A steady connection clears both counters; any shorter one adds a quick drop, which lengthens
    // the next pause.
    if (m_connectedFor.isValid() && m_connectedFor.elapsed() >= kSteadyConnectionMs) {
        m_failedTries = 0;
        m_quickDrops = 0;
    } else {
        ++m_quickDrops;
    }
    if (m_reconnectTimer == nullptr) {
        m_reconnectTimer = new QTimer(this);
        m_reconnectTimer->setSingleShot(true);
        connect(m_reconnectTimer, &QTimer::timeout, this, &WaylandConnection::reconnect);
    }
    m_reconnectTimer->start(reconnectDelayMs());
}

int WaylandConnection::reconnectDelayMs() const {
    // The delay is 100 << (tries + drops), capped at 30000: 0 gives 100, 3 gives 800, and 9 gives
    // 51200, which is capped to 30000. The shift stops at 16, and 100 << 16 still fits an int.
    return std::min(kFirstReconnectDelayMs << std::min(m_failedTries + m_quickDrops, 16), kLongestReconnectDelayMs);
}

void WaylandConnection::reconnect() {
    if (m_alive) return;
    // The backends let go of their objects when the connection was lost.
    disconnectDisplay();
    // bind and roundtrip refuse on a dead connection, so m_alive must be true before set-up.
    m_alive = true;  // for the set-up's round trips; a failure there only ends this try
    m_reconnecting = true;
    // A failure that fail recorded anywhere during set-up also counts, through m_alive.
    const bool connected = connectDisplay() && setUp() && m_alive;
    m_reconnecting = false;
    if (connected) {
        // The generation starts at 1 and grows only on a successful reconnect, so backends can
        // tell objects of an older connection.
        ++m_generation;
        Log::line(QStringLiteral("Wayland: connected to the compositor again"));
        emit reconnected();
        return;
    }
    m_alive = false;
    // The half-made display, relay and proxies of this try are freed before the next one.
    disconnectDisplay();
    // Failed tries are cleared only by a steady connection in fail; after 12 in a row no timer is
    // started and nothing here restarts the connection.
    if (++m_failedTries >= kMostReconnectTries) {
        Log::line(QStringLiteral("Wayland: the compositor does not take a connection again; giving up"));
        return;
    }
    m_reconnectTimer->start(reconnectDelayMs());
}
