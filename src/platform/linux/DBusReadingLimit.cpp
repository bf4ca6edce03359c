#include "platform/linux/DBusReadingLimit.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <climits>

#include <dbus/dbus.h>

namespace {
DBusConnection* rawConnection(const QDBusConnection& bus) { return static_cast<DBusConnection*>(bus.internalPointer()); }

// Qt's object for the connection: it lives in the connection's thread and dispatches what
// libdbus has read. Qt makes it the parent of the bus interface object.
QObject* connectionObject(const QDBusConnection& bus) {
    QDBusConnectionInterface* interface = bus.interface();
    QObject* object = interface ? interface->parent() : nullptr;
    if (!object || object->metaObject()->indexOfSlot("doDispatch()") < 0) return nullptr;
    return object;
}

// The connection's watches (its socket, for reading and for writing), kept by notifiers of
// the connection's thread in place of Qt's. libdbus turns the reading watch off when the
// bound is reached, in the thread that read, and on again in the thread that freed enough
// messages: mostly the main thread, from where Qt refuses to touch its notifiers. Here a
// change from another thread is carried into the connection's thread, so nothing needs to
// look at the connection, and nothing of ours wakes while it reads normally.
class ConnectionWatches final : public QObject {
public:
    ConnectionWatches(DBusConnection* connection, QObject* parent)
        : QObject(parent), m_connection(dbus_connection_ref(connection)) {
        setObjectName(QStringLiteral("vellicor-connection-watches"));
    }
    ~ConnectionWatches() override {
        if (m_installed) dbus_connection_set_watch_functions(m_connection, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_connection_unref(m_connection);
    }

    // Takes the watches over from Qt: libdbus hands each of them to Qt's removal (which drops
    // its notifiers) and then to ours. Called in the connection's thread.
    bool install() {
        m_installed = dbus_connection_set_watch_functions(m_connection, added, removed, toggled, this, nullptr);
        return m_installed;
    }

    // Whether libdbus has paused reading at the bound, as this thread's notifier knows it.
    bool isReadingPaused() const {
        for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
            if (it.value()->type() == QSocketNotifier::Read) return !it.value()->isEnabled();
        }
        return false;
    }

private:
    // libdbus adds and removes watches in the thread that runs the connection, as Qt requires
    // too; it toggles them from any thread.
    static dbus_bool_t added(DBusWatch* watch, void* data) {
        auto* self = static_cast<ConnectionWatches*>(data);
        const bool reads = dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE;
        auto* notifier = new QSocketNotifier(dbus_watch_get_unix_fd(watch),
                                             reads ? QSocketNotifier::Read : QSocketNotifier::Write, self);
        notifier->setEnabled(dbus_watch_get_enabled(watch));
        QObject::connect(notifier, &QSocketNotifier::activated, self, [self, watch, reads] {
            if (!self->m_watches.contains(watch)) return;
            dbus_watch_handle(watch, reads ? DBUS_WATCH_READABLE : DBUS_WATCH_WRITABLE);
            if (reads) self->dispatch();  // as Qt does after reading
        });
        self->m_watches.insert(watch, notifier);
        return true;
    }
    static void removed(DBusWatch* watch, void* data) {
        auto* self = static_cast<ConnectionWatches*>(data);
        if (QSocketNotifier* notifier = self->m_watches.take(watch)) {
            notifier->setEnabled(false);
            notifier->deleteLater();  // it may be the one whose signal is running
        }
    }
    static void toggled(DBusWatch* watch, void* data) {
        auto* self = static_cast<ConnectionWatches*>(data);
        if (QThread::currentThread() == self->thread()) {
            self->follow(watch);
            return;
        }
        // The watch may be gone when this runs: it is looked up, never touched, until then.
        QMetaObject::invokeMethod(self, [self, watch] { self->follow(watch); }, Qt::QueuedConnection);
    }

    void follow(DBusWatch* watch) {
        QSocketNotifier* notifier = m_watches.value(watch);
        if (!notifier) return;
        const bool enabled = dbus_watch_get_enabled(watch);
        notifier->setEnabled(enabled);
        // Messages read whole before the pause wait in libdbus's buffer, and no new bytes may
        // come to hand them on: they are dispatched once reading may go on.
        if (enabled && notifier->type() == QSocketNotifier::Read) {
            QMetaObject::invokeMethod(this, [this] { dispatch(); }, Qt::QueuedConnection);
        }
    }

    void dispatch() {
        if (parent()) QMetaObject::invokeMethod(parent(), "doDispatch", Qt::DirectConnection);
    }

    DBusConnection* m_connection;
    bool m_installed = false;
    QHash<DBusWatch*, QSocketNotifier*> m_watches;
};

ConnectionWatches* watchesOf(QObject* connection) {
    return connection->findChild<ConnectionWatches*>(QStringLiteral("vellicor-connection-watches"),
                                                     Qt::FindDirectChildrenOnly);
}

void setMostBytesHeld(DBusConnection* connection, long bytes) {
    dbus_connection_set_max_received_size(connection, bytes);
}
}  // namespace

void DBusReadingLimit::bound(const QDBusConnection& bus) {
    DBusConnection* connection = rawConnection(bus);
    if (!connection) return;
    QObject* object = connectionObject(bus);
    if (!object) {
        // Without a way into the connection's thread a pause could never be lifted: better
        // to read without a bound than to go deaf.
        Log::line(QStringLiteral("Bus: this Qt's connection object is not the one expected; the bus connection "
                                 "reads without a bound"));
        setMostBytesHeld(connection, LONG_MAX);
        return;
    }
    // In the connection's thread, where its watches are: the bound is set once they are
    // ours, so that no pause is left to Qt, which may refuse its lift.
    QPointer<QObject> guarded(object);
    QMetaObject::invokeMethod(
        object,
        [guarded, connection = dbus_connection_ref(connection)] {
            if (guarded) {
                ConnectionWatches* watches = watchesOf(guarded);
                if (!watches) {
                    watches = new ConnectionWatches(connection, guarded);
                    if (!watches->install()) {
                        delete watches;
                        watches = nullptr;
                        Log::line(QStringLiteral("Bus: the bus connection's watches could not be taken over; it "
                                                 "reads without a bound"));
                    }
                }
                setMostBytesHeld(connection, watches ? kMostBytesHeld : LONG_MAX);
            }
            dbus_connection_unref(connection);
        },
        Qt::QueuedConnection);
}

void DBusReadingLimit::setBoundForTesting(const QDBusConnection& bus, long bytes) {
    DBusConnection* connection = rawConnection(bus);
    QObject* object = connectionObject(bus);
    if (!connection || !object) return;
    const long clamped = std::clamp(bytes, kLeastBoundForTesting, kMostBytesHeld);
    QMetaObject::invokeMethod(
        object,
        [object, connection, clamped] {
            if (watchesOf(object)) setMostBytesHeld(connection, clamped);
        },
        Qt::BlockingQueuedConnection);
}

bool DBusReadingLimit::isReadingPaused(const QDBusConnection& bus) {
    QObject* object = connectionObject(bus);
    if (!object) return false;
    bool paused = false;
    const auto ask = [object, &paused] {
        const ConnectionWatches* watches = watchesOf(object);
        paused = watches && watches->isReadingPaused();
    };
    if (object->thread() == QThread::currentThread()) {
        ask();
    } else {
        QMetaObject::invokeMethod(object, ask, Qt::BlockingQueuedConnection);
    }
    return paused;
}
