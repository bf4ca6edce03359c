#include "app/SingleInstanceGate.h"

#include "hotkeys/HotkeyOwnership.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <limits>
#include <tuple>

namespace {
// Build dates as comparable numbers; an unknown date is older than every known one.
qint64 buildOrder(const QDateTime& date) {
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

void runEventLoopFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace

SingleInstanceGate::SingleInstanceGate(InstanceRegistry& registry, HotkeyOwnership& ownership,
                                       QString applicationIdentifier, RunningInstance self)
    : m_registry(registry),
      m_ownership(ownership),
      m_applicationIdentifier(std::move(applicationIdentifier)),
      m_self(std::move(self)) {}

QDateTime SingleInstanceGate::executableBuildDate(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return {};
    const QFileInfo info(*path);
    return info.exists() ? info.lastModified() : QDateTime();
}

bool SingleInstanceGate::outranks(const RunningInstance& other) const {
    const qint64 otherBuild = buildOrder(other.buildDate), ownBuild = buildOrder(m_self.buildDate);
    if (otherBuild != ownBuild) return otherBuild > ownBuild;
    return std::tie(other.processStartTime, other.processIdentifier) <
           std::tie(m_self.processStartTime, m_self.processIdentifier);
}

bool SingleInstanceGate::enforce() {
    // Announce this copy before looking at the others, so that of two copies starting
    // together at least one sees the other.
    m_registry.registerSelf(m_applicationIdentifier, m_self);

    std::vector<RunningInstance> older;
    for (const RunningInstance& other : m_registry.runningInstances(m_applicationIdentifier)) {
        if (other.processIdentifier == m_self.processIdentifier) continue;
        if (outranks(other)) return false;
        // The same build started later leaves by itself; only older builds are ended.
        if (buildOrder(other.buildDate) < buildOrder(m_self.buildDate)) older.push_back(other);
    }
    for (const RunningInstance& other : older) m_registry.forceTerminate(other);

    const QDeadlineTimer deadline(qint64(lockWait * 1000));
    while (true) {
        if (m_ownership.acquire()) return true;
        runEventLoopFor(lockRetryInterval);
        if (deadline.hasExpired()) return false;
    }
}

void SingleInstanceGate::observeLaunches(std::function<void()> quitSelf) {
    m_quitSelf = std::move(quitSelf);
    m_registry.observeLaunches(m_applicationIdentifier,
                               [this](const RunningInstance& newcomer) { resolveLaunchedInstance(newcomer); });
}

void SingleInstanceGate::stopObserving() { m_registry.stopObserving(); }

void SingleInstanceGate::resolveLaunchedInstance(const RunningInstance& newcomer) {
    if (newcomer.processIdentifier == m_self.processIdentifier) return;
    if (outranks(newcomer)) {
        if (m_quitSelf) m_quitSelf();
        return;
    }
    // An older build is ended; the same build started later quits at its own gate.
    if (buildOrder(newcomer.buildDate) < buildOrder(m_self.buildDate)) m_registry.forceTerminate(newcomer);
}
