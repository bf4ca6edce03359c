#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// The longest time the main thread went without running a timer of 20 ms.
class MainThreadTurns {
public:
    MainThreadTurns() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGap = std::max(m_longestGap, m_sinceLast.restart());
        });
        m_timer.start(20);
        m_sinceLast.start();
    }
    void restart() {
        m_longestGap = 0;
        m_sinceLast.restart();
    }
    qint64 longestGapMilliseconds() const { return std::max(m_longestGap, m_sinceLast.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longestGap = 0;
};
