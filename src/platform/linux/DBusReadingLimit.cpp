#include "platform/linux/DBusReadingLimit.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <climits>

#include <sys/ioctl.h>

#include <dbus/dbus.h>

namespace {
using namespace std::chrono_literals;

// How often the watcher looks while nothing waits to be read, and while something does.
constexpr auto kCalmInterval = 1s;
constexpr auto kPausedInterval = 100ms;

DBusConnection* rawConnection(const QDBusConnection& bus) { return static_cast<DBusConnection*>(bus.internalPointer()); }

// Qt's object for the connection: it lives in the connection's thread, owns the socket
// notifiers of the connection's watches and dispatches what libdbus has read. Qt makes it the
// parent of the bus interface object.
QObject* connectionObject(const QDBusConnection& bus) {
    QDBusConnectionInterface* interface = bus.interface();
    QObject* object = interface ? interface->parent() : nullptr;
    if (!object || object->metaObject()->indexOfSlot("doDispatch()") < 0) return nullptr;
    return object;
}

QSocketNotifier* readNotifierOf(QObject* connection, int fd) {
    const auto notifiers = connection->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly);
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == fd) return notifier;
    }
    return nullptr;
}

// Lives in the connection's thread as a child of its object, so every call into Qt's watches
// comes from the thread Qt accepts them from. It lifts a pause that libdbus lifted from
// another thread, where Qt refused it.
class ReadingResumer final : public QObject {
public:
    ReadingResumer(DBusConnection* connection, QObject* parent)
        : QObject(parent), m_connection(dbus_connection_ref(connection)) {
        setObjectName(QStringLiteral("vellicor-reading-resumer"));
        m_timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { resumeIfLifted(); });
        m_timer.start(kCalmInterval);
    }
    ~ReadingResumer() override { dbus_connection_unref(m_connection); }

private:
    void resumeIfLifted() {
        int fd = -1;
        int unread = 0;
        const bool bytesWait =
            dbus_connection_get_unix_fd(m_connection, &fd) && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
        if (bytesWait) listenAgainFromHere();
        // Messages read before a pause wait in libdbus's buffer, and no new bytes may come to
        // wake the notifier: they are dispatched from here.
        const bool messagesWait = dbus_connection_get_dispatch_status(m_connection) == DBUS_DISPATCH_DATA_REMAINS;
        if (messagesWait) QMetaObject::invokeMethod(parent(), "doDispatch", Qt::QueuedConnection);
        // While a flood is held back, look often, so reading goes on soon after it is handled.
        m_timer.setInterval(bytesWait || messagesWait ? kPausedInterval : kCalmInterval);
    }

    // Bytes wait on the socket, so Qt's notifier may be off while libdbus believes it on (Qt
    // even records it as on). libdbus tells Qt only when its own belief changes, and it checks
    // the bound each time it goes to read: reading once under a bound of nothing and once
    // under the real bound, here, turns the notifier off and on again from this thread, and
    // reads what waits if the bound allows.
    void listenAgainFromHere() {
        dbus_connection_set_max_received_size(m_connection, 0);
        dbus_connection_read_write(m_connection, 0);
        dbus_connection_set_max_received_size(m_connection, DBusReadingLimit::kMostBytesHeld);
        dbus_connection_read_write(m_connection, 0);
    }

    DBusConnection* m_connection;
    QTimer m_timer;
};

ReadingResumer* resumerOf(QObject* connection) {
    return connection->findChild<ReadingResumer*>(QStringLiteral("vellicor-reading-resumer"), Qt::FindDirectChildrenOnly);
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
        dbus_connection_set_max_received_size(connection, LONG_MAX);
        return;
    }
    dbus_connection_set_max_received_size(connection, kMostBytesHeld);
    dbus_connection_ref(connection);
    QMetaObject::invokeMethod(
        object,
        [object, connection] {
            if (!resumerOf(object)) new ReadingResumer(connection, object);
            dbus_connection_unref(connection);
        },
        Qt::QueuedConnection);
}

bool DBusReadingLimit::isReadingPaused(const QDBusConnection& bus) {
    DBusConnection* connection = rawConnection(bus);
    QObject* object = connectionObject(bus);
    int fd = -1;
    if (!connection || !object || !dbus_connection_get_unix_fd(connection, &fd)) return false;
    bool paused = false;
    const auto ask = [object, fd, &paused] {
        const QSocketNotifier* notifier = readNotifierOf(object, fd);
        paused = notifier && !notifier->isEnabled();
    };
    if (object->thread() == QThread::currentThread()) {
        ask();
    } else {
        QMetaObject::invokeMethod(object, ask, Qt::BlockingQueuedConnection);
    }
    return paused;
}
