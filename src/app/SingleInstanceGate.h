#pragma once

#include "platform/InstanceRegistry.h"

#include <QDateTime>
#include <QString>
#include <functional>

class HotkeyOwnership;

// Keeps one copy of the application running per user: the newest build wins. A copy that
// finds an equally new or newer copy quits; older copies are force-terminated; then the
// hotkey ownership lock is taken, waiting up to 2 s for a terminated copy to let go.
// Two copies of the same build started together never both quit: the one started later
// (then the higher process id) quits by itself and nobody is killed.
// Without a session bus the lock alone decides. Main thread only.
class SingleInstanceGate {
public:
    static constexpr double lockWait = 2.0;
    static constexpr double lockRetryInterval = 0.05;

    SingleInstanceGate(InstanceRegistry& registry, HotkeyOwnership& ownership, QString applicationIdentifier,
                       RunningInstance self = InstanceRegistry::currentProcess());

    // The modification date of the executable at `path`; invalid ("unknown", older than
    // every date) when there is no path or no date.
    static QDateTime executableBuildDate(const std::optional<QString>& path);

    // True when this copy may run and now owns the hotkeys.
    bool enforce();
    // Watches for copies launched later; `quitSelf` asks this copy to quit in order.
    void observeLaunches(std::function<void()> quitSelf);
    void stopObserving();
    // What to do about a copy that registered after this one.
    void resolveLaunchedInstance(const RunningInstance& newcomer);

    const RunningInstance& self() const { return m_self; }

private:
    // True when `other` takes precedence over this copy (a newer build, or the same build
    // started earlier).
    bool outranks(const RunningInstance& other) const;

    InstanceRegistry& m_registry;
    HotkeyOwnership& m_ownership;
    QString m_applicationIdentifier;
    RunningInstance m_self;
    std::function<void()> m_quitSelf;
};
