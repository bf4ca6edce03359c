/*
 * Runs a private dbus-daemon from a config written into a temporary folder and makes it this
 * process's session bus. It then serves every object path under "/" with one virtual object that
 * takes the name org.freedesktop.secrets. The object and the owning service share counters, flags
 * and the script through shared_ptrs to atomics and a std::function, so the header's setters and
 * counters act on the very values the handler reads. start() must run first: it writes the config,
 * launches the daemon, reads its address, opens the GLib connection and then registers the object
 * and the name. takeName(), dropName() and the destructor reuse the named Qt connection that
 * start() opened.
 */
#include "SilentSecretService.h"

#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>

// GIO names a field `signals`, a word Qt's headers took.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {
// Stands in for the whole Secret Service: with SubPath registration, one instance receives the
// calls for every path below "/".
class SilentObject : public QDBusVirtualObject {
public:
    // Keeps the service's own shared_ptrs, not copies of the values, so answerSearches(),
    // holdAnItem() and answerWith() still take effect after the object is registered.
    SilentObject(std::shared_ptr<std::atomic<int>> calls, std::shared_ptr<std::atomic<int>> otherCalls,
                 std::shared_ptr<std::atomic<bool>> answersSearches, std::shared_ptr<std::atomic<bool>> holdsAnItem,
                 std::shared_ptr<SilentSecretService::Script> script)
        : m_calls(std::move(calls)), m_otherCalls(std::move(otherCalls)), m_answersSearches(std::move(answersSearches)),
          m_holdsAnItem(std::move(holdsAnItem)), m_script(std::move(script)) {}
    QString introspect(const QString&) const override { return {}; }
    // Taken, never answered (the caller waits until its own time-out), but for searches once
    // they are answered: none found.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Signals, replies and errors are claimed and left alone; they never reach the script or
        // the counters.
        if (message.type() != QDBusMessage::MethodCallMessage) return true;
        // A non-empty script takes every call first, so calls it sees are counted neither in
        // calls() nor in callsOtherThanSearches().
        if (*m_script) {
            (*m_script)(message, connection);
            return true;
        }
        ++*m_calls;
        // Any member but SearchItems counts as a non-search and gets no reply. A search is
        // answered only once one of the two flags is set; until then it stays unanswered too.
        if (message.member() != QStringLiteral("SearchItems")) ++*m_otherCalls;
        else if (*m_answersSearches || *m_holdsAnItem) {
            QList<QDBusObjectPath> locked;
            if (*m_holdsAnItem) locked << QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/1"));
            // The reply holds two object-path lists, unlocked then locked. Unlocked is always
            // empty; with holdAnItem() set the reply is ([],
            // [/org/freedesktop/secrets/collection/login/1]), and otherwise ([], []).
            connection.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(locked)}));
        }
        // Claiming each call keeps QtDBus from answering it on the object's behalf.
        return true;
    }

private:
    // Every method call that reached the object with no script set.
    std::shared_ptr<std::atomic<int>> m_calls;
    // The part of m_calls whose member was not SearchItems.
    std::shared_ptr<std::atomic<int>> m_otherCalls;
    std::shared_ptr<std::atomic<bool>> m_answersSearches;
    std::shared_ptr<std::atomic<bool>> m_holdsAnItem;
    std::shared_ptr<SilentSecretService::Script> m_script;
};

// A bus whose only services to start are those of `%1` (a <servicedir> line, or nothing).
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  %1
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}  // namespace

// The name under which start() stores its Qt connection and under which the other methods find it
// again.
SilentSecretService::SilentSecretService() : m_connectionName(QStringLiteral("silent-secret-service")) {}

SilentSecretService::~SilentSecretService() {
    if (m_glibBus) g_object_unref(m_glibBus);
    // m_service is set only once start() got that far. Unregistering here, while the unique_ptr
    // still holds the object, keeps the connection from dispatching to it after member destruction
    // frees it.
    if (m_service) QDBusConnection(m_connectionName).unregisterObject(QStringLiteral("/"));
    QDBusConnection::disconnectFromBus(m_connectionName);
    // Skipped when start() never launched the daemon or it has already exited; otherwise it is
    // killed and reaped so no daemon outlives the test.
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.kill();
        m_bus.waitForFinished();
    }
}

bool SilentSecretService::start(const QString& servicesFolder) {
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    // For example, "/srv/svc" gives "<servicedir>/srv/svc</servicedir>" in place of %1; an empty
    // folder gives an empty string and leaves no servicedir line.
    const QString services = servicesFolder.isEmpty() ? QString() : QStringLiteral("<servicedir>%1</servicedir>").arg(servicesFolder);
    if (!file.open(QIODevice::WriteOnly) || file.write(QString::fromUtf8(kBusConfig).arg(services).toUtf8()) < 0) return false;
    file.close();
    // --nofork keeps the daemon a child that m_bus can kill. --print-address=1 writes its address
    // to standard output, where the next lines read it.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                 QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus")),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(TestEnvironment::kPatienceMilliseconds)) return false;
    // The first output line is the address; a daemon that never prints one fails start() after the
    // test patience.
    if (!TestEnvironment::waitUntil([this] { return m_bus.canReadLine(); })) return false;
    const QByteArray address = m_bus.readLine().trimmed();
    m_address = QString::fromUtf8(address);
    // Set before any Qt or GLib session connection is made in this process, so those connections
    // reach this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // The keyring plugin reaches the bus through GLib, whose session connection ends the
    // process (SIGTERM) once the bus is gone, as this one is when the test ends: made here
    // first, it is the connection the plugin gets, told to stay.
    m_glibBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_glibBus) return false;
    g_dbus_connection_set_exit_on_close(m_glibBus, FALSE);

    // A separate named connection, not the default session bus, so takeName(), dropName() and the
    // destructor reach exactly this one by name.
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), m_connectionName);
    if (!connection.isConnected()) return false;
    m_service = std::make_unique<SilentObject>(m_calls, m_otherCalls, m_answersSearches, m_holdsAnItem, m_script);
    // SubPath sends paths such as /org/freedesktop/secrets/collection/login to the same object as
    // "/".
    if (!connection.registerVirtualObject(QStringLiteral("/"), m_service.get(), QDBusConnection::SubPath)) return false;
    // The name is taken last, so a client that sees it finds the object already in place.
    return connection.registerService(QStringLiteral("org.freedesktop.secrets"));
}

// Replaces the function inside the shared holder, so the registered object uses it from its next
// call on; an empty Script restores the counting, silent behaviour.
void SilentSecretService::answerWith(Script script) {
    *m_script = std::move(script);
}

// The name is registered on the same connection, so calls addressed to it reach the same object
// and script.
bool SilentSecretService::takeName(const QString& name) {
    return QDBusConnection(m_connectionName).registerService(name);
}

bool SilentSecretService::dropName(const QString& name) {
    return QDBusConnection(m_connectionName).unregisterService(name);
}
