// InstanceRegistry on the D-Bus session bus: every copy owns the name
// "<application id>.Instance.p<pid>". Who a name belongs to is asked of the bus itself
// (the process id of the name's owner); its start time and build date are read from
// /proc for that process id, so a peer cannot claim to be another process.
#include "platform/InstanceRegistry.h"
#include "platform/linux/DBusReadingLimit.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QObject>
#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
QString namePrefix(const QString& applicationIdentifier) {
    return applicationIdentifier + QStringLiteral(".Instance.");
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot (0 when unknown).
quint64 processStartTime(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = file.readAll();
    // The command name (field 2) may hold spaces and parentheses: count from its end.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0) return 0;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// The modification date of the executable the process runs (also when it was replaced).
QDateTime executableDate(qint64 pid) {
    struct stat info {};
    if (::stat(QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit().constData(), &info) != 0) return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
}

bool hasSessionBusAddress() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFile::exists(runtime + QStringLiteral("/bus"));
}

class LaunchWatcher : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString& name, const QString& oldOwner, const QString& newOwner)> onChange;
public slots:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
        if (onChange) onChange(name, oldOwner, newOwner);
    }
};

class DBusInstanceRegistry final : public InstanceRegistry {
public:
    // Without a bus address nothing is started: Qt would otherwise try to launch a bus.
    DBusInstanceRegistry()
        : m_bus(hasSessionBusAddress() ? QDBusConnection::sessionBus()
                                       : QDBusConnection(QStringLiteral("vellicor-no-session-bus"))) {}
    ~DBusInstanceRegistry() override { stopObserving(); }

    bool isAvailable() const override { return m_bus.isConnected(); }

    bool registerSelf(const QString& applicationIdentifier, const RunningInstance& self) override {
        if (!isAvailable()) return false;
        m_ownName = namePrefix(applicationIdentifier) + QStringLiteral("p%1").arg(self.processIdentifier);
        DBusReadingLimit::bound(m_bus);  // a name of ours is one any client can send to
        return m_bus.registerService(m_ownName);
    }

    std::vector<RunningInstance> runningInstances(const QString& applicationIdentifier) override {
        std::vector<RunningInstance> instances;
        if (!isAvailable()) return instances;
        const QDBusReply<QStringList> names = m_bus.interface()->registeredServiceNames();
        if (!names.isValid()) return instances;
        for (const QString& name : names.value()) {
            if (!name.startsWith(namePrefix(applicationIdentifier)) || name == m_ownName) continue;
            if (const std::optional<RunningInstance> instance = resolve(name)) instances.push_back(*instance);
        }
        return instances;
    }

    void observeLaunches(const QString& applicationIdentifier, LaunchHandler handler) override {
        stopObserving();
        if (!isAvailable()) return;
        m_watcher = std::make_unique<LaunchWatcher>();
        const QString prefix = namePrefix(applicationIdentifier);
        m_watcher->onChange = [this, prefix, handler](const QString& name, const QString& oldOwner,
                                                      const QString& newOwner) {
            if (!name.startsWith(prefix) || name == m_ownName || !oldOwner.isEmpty() || newOwner.isEmpty()) return;
            if (const std::optional<RunningInstance> instance = resolve(name)) handler(*instance);
        };
        m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), m_watcher.get(),
                      SLOT(nameOwnerChanged(QString, QString, QString)));
    }

    void stopObserving() override {
        if (!m_watcher) return;
        m_bus.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), m_watcher.get(),
                         SLOT(nameOwnerChanged(QString, QString, QString)));
        m_watcher.reset();
    }

    bool forceTerminate(const RunningInstance& instance) override {
        if (instance.processIdentifier <= 1 || instance.processStartTime == 0) return false;
        // The process id must still name the process the registry reported.
        if (processStartTime(instance.processIdentifier) != instance.processStartTime) return false;
        return ::kill(pid_t(instance.processIdentifier), SIGKILL) == 0;
    }

private:
    std::optional<RunningInstance> resolve(const QString& name) {
        const QDBusReply<uint> pid = m_bus.interface()->servicePid(name);
        if (!pid.isValid() || pid.value() == 0) return std::nullopt;
        RunningInstance instance;
        instance.processIdentifier = pid.value();
        instance.processStartTime = processStartTime(instance.processIdentifier);
        instance.buildDate = executableDate(instance.processIdentifier);
        return instance;
    }

    QDBusConnection m_bus;
    QString m_ownName;
    std::unique_ptr<LaunchWatcher> m_watcher;
};
}  // namespace

std::unique_ptr<InstanceRegistry> InstanceRegistry::create() { return std::make_unique<DBusInstanceRegistry>(); }

// The process's own entry: its id, start time and the date of its executable.
RunningInstance InstanceRegistry::currentProcess() {
    RunningInstance self;
    self.processIdentifier = ::getpid();
    self.processStartTime = processStartTime(self.processIdentifier);
    self.buildDate = executableDate(self.processIdentifier);
    return self;
}

#include "DBusInstanceRegistry.moc"
