#include "platform/linux/WaylandConnection.h"

#include "platform/Log.h"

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
}  // namespace

bool WaylandConnection::isWaylandSession() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

WaylandConnection* WaylandConnection::shared() {
    // Created on first use and never destroyed: the backends keep its objects until exit.
    static WaylandConnection* connection = [] () -> WaylandConnection* {
        if (!isWaylandSession()) return nullptr;
        std::unique_ptr<WaylandConnection> made = open(QByteArray());
        if (!made) Log::line(QStringLiteral("Wayland: the compositor of this session does not answer"));
        return made.release();
    }();
    return connection;
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QByteArray& name) {
    wl_display* display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (display == nullptr) return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    if (!connection->setUp()) return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : m_display(display) {}

WaylandConnection::~WaylandConnection() {
    // Only a connection that never served a backend goes away (a tool's, a failed set-up):
    // its proxies are destroyed with it.
    if (m_seat) wl_seat_destroy(m_seat);
    if (m_registry) wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

bool WaylandConnection::setUp() {
    static const wl_registry_listener registryListener = {&WaylandConnection::handleGlobal,
                                                          &WaylandConnection::handleGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    if (!roundtrip(kSetUpTimeoutMs)) return false;  // every global announced
    if (m_seat && !roundtrip(kSetUpTimeoutMs)) return false;  // the seat's capabilities

    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
    // Requests go out before the event loop sleeps, whoever queued them.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &WaylandConnection::dispatchQueued);
    return true;
}

void WaylandConnection::handleGlobal(void* data, wl_registry* registry, quint32 name, const char* interface,
                                     quint32 version) {
    auto* self = static_cast<WaylandConnection*>(data);
    self->m_globals.push_back({name, QByteArray(interface), version});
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
    std::erase_if(self->m_globals, [name](const Global& global) { return global.name == name; });
}

void WaylandConnection::handleSeatCapabilities(void* data, wl_seat*, quint32 capabilities) {
    auto* self = static_cast<WaylandConnection*>(data);
    if (self->m_seatCapabilities == capabilities) return;
    self->m_seatCapabilities = capabilities;
    emit self->seatCapabilitiesChanged();
}

void WaylandConnection::handleSeatName(void*, wl_seat*, const char*) {}

quint32 WaylandConnection::offeredVersion(const char* interfaceName) const {
    for (const Global& global : m_globals)
        if (global.interface == interfaceName) return global.version;
    return 0;
}

void* WaylandConnection::bind(const wl_interface* interface, quint32 maxVersion, quint32* boundVersion) {
    if (!m_alive) return nullptr;
    for (const Global& global : m_globals) {
        if (global.interface != interface->name) continue;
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
    if (wl_display_dispatch_pending(m_display) < 0) return fail();
    flush();
}

void WaylandConnection::readEvents() {
    if (!m_alive) return;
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
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &doneListener, &done);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done) {
        if (wl_display_dispatch_pending(m_display) < 0) break;
        if (done) break;
        if (wl_display_flush(m_display) < 0 && errno != EAGAIN) break;
        if (wl_display_prepare_read(m_display) != 0) continue;
        pollfd descriptor{wl_display_get_fd(m_display), POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(deadline.remainingTime()));
        if (ready <= 0) {
            wl_display_cancel_read(m_display);
            if (ready < 0 && errno == EINTR) continue;
            // Out of time: the callback is freed when it fires, and then marks nothing of ours.
            static bool lateAnswer = false;
            wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), &lateAnswer);
            return false;
        }
        if (wl_display_read_events(m_display) < 0) break;
    }
    if (!done) {
        fail();
        return false;
    }
    return true;
}

void WaylandConnection::fail() {
    if (!m_alive) return;
    m_alive = false;
    const int error = wl_display_get_error(m_display);
    Log::line(QStringLiteral("Wayland: the connection to the compositor ended (%1)")
                  .arg(QString::fromLocal8Bit(std::strerror(error ? error : EPIPE))));
    if (m_notifier) m_notifier->setEnabled(false);
    emit lost();
}
