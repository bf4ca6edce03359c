#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

// One running copy of the application as the registry knows it.
struct RunningInstance {
    qint64 processIdentifier = 0;
    quint64 processStartTime = 0;  // clock ticks since boot; orders copies started together
    QDateTime buildDate;           // modification date of its executable; invalid = unknown
};

// The running copies of one application for this user session (Linux: a name per copy
// on the D-Bus session bus). A copy is identified by the process id the bus reports for
// the name's owner, never by its executable name.
class InstanceRegistry {
public:
    using LaunchHandler = std::function<void(const RunningInstance&)>;
    virtual ~InstanceRegistry() = default;

    // False when there is no session bus: callers then rely on the ownership lock alone.
    virtual bool isAvailable() const = 0;
    // Announces this copy under `applicationIdentifier`; false when that failed.
    virtual bool registerSelf(const QString& applicationIdentifier, const RunningInstance& self) = 0;
    // The other running copies of `applicationIdentifier`, in the order the bus lists them.
    virtual std::vector<RunningInstance> runningInstances(const QString& applicationIdentifier) = 0;
    // Calls `handler` on the main thread for every copy that registers later.
    virtual void observeLaunches(const QString& applicationIdentifier, LaunchHandler handler) = 0;
    virtual void stopObserving() = 0;
    // Forcibly ends the copy the registry reported (SIGKILL), only while that process id
    // still belongs to the same process (same start time). False when it did not.
    virtual bool forceTerminate(const RunningInstance& instance) = 0;

    static std::unique_ptr<InstanceRegistry> create();
    // This process as a registry entry (its executable's date as build date).
    static RunningInstance currentProcess();
};
