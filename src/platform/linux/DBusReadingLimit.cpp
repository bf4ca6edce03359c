#include "platform/linux/DBusReadingLimit.h"

#include <QDBusConnection>
#include <climits>

#include <dbus/dbus.h>

void DBusReadingLimit::neverPause(const QDBusConnection& bus) {
    auto* connection = static_cast<DBusConnection*>(bus.internalPointer());
    if (!connection) return;
    dbus_connection_set_max_received_size(connection, LONG_MAX);
}
