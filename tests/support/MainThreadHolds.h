#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// Where the main thread is while it goes without a turn of its event loop. A watchdog thread
// notes the main thread's turns (a 20 ms timer); once one is late by kHeldMilliseconds, it
// samples the main thread's stack, again every kSampleMilliseconds for as long as the hold
// lasts, and tells by the frames whether the main thread waits on another party: inside a
// call to a secret store, to a bus (D-Bus, GDBus) or to the keyring libraries. A main thread
// that paints slowly on a busy machine, or waits for Qt's own threads, is held too, but not
// there. One at a time per process.
class MainThreadHolds {
public:
    static constexpr qint64 kHeldMilliseconds = 250;
    static constexpr qint64 kSampleMilliseconds = 100;

    MainThreadHolds();
    ~MainThreadHolds();

    // Holds seen so far whose samples found the main thread waiting on another party, each
    // with how long it had lasted and the frames that told.
    QStringList waitsOnOthers() const;
    // The longest time the main thread went without a turn (on a busy machine too).
    qint64 longestHoldMilliseconds() const;
    // Samples taken (while the main thread was held).
    int samples() const { return m_samples.load(); }

private:
    void watch();

    QTimer m_turns;
    std::atomic<qint64> m_lastTurn{0};
    std::atomic<qint64> m_longest{0};
    std::atomic<int> m_samples{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    QStringList m_waits;
    QElapsedTimer m_clock;
    std::thread m_watchdog;
};
