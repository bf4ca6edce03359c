/*
 * Runs openbox for the object's lifetime. waitUntilManaging polls xprop until the root window
 * names a supporting window manager. It then shows a probe widget until that widget is exposed
 * with a top frame margin, hiding and re-showing it every two seconds until the patience deadline.
 */
#include "support/OpenboxWindowManager.h"

#include <QDeadlineTimer>
#include <QWidget>
#include <QWindow>

#include "support/TestEnvironment.h"

OpenboxWindowManager::OpenboxWindowManager() {
    m_process.setProgram(QStringLiteral("openbox"));
    m_process.setArguments({QStringLiteral("--sm-disable")});
    m_process.start();
}

OpenboxWindowManager::~OpenboxWindowManager() {
    m_process.terminate();
    // terminate sends SIGTERM, and kill follows only if openbox outlasts the patience; the second
    // wait reaps it.
    if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
    m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds);
}

bool OpenboxWindowManager::waitUntilManaging() {
    const bool named = TestEnvironment::waitUntil([this] {
        // A process that has ended is not taken as managing, even if its property is still on the
        // root window.
        if (m_process.state() != QProcess::Running) return false;
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return xprop.waitForFinished(TestEnvironment::kPatienceMilliseconds) && xprop.readAllStandardOutput().contains("window id");
    });
    if (!named) return false;
    QWidget probe;
    probe.resize(40, 40);
    const auto framed = [&] {
        const QWindow* window = probe.windowHandle();
        return window && window->isExposed() && window->frameMargins().top() > 0;
    };
    for (QDeadlineTimer deadline(TestEnvironment::kPatience); !deadline.hasExpired();) {
        probe.show();
        if (TestEnvironment::waitUntil(framed, std::chrono::seconds(2))) return true;
        // Hiding and showing again maps the probe anew, since a window shown early in start-up may
        // stay unmapped.
        probe.hide();
    }
    return false;
}
