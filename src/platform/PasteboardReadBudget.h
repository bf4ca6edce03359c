#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

// What reading another application's clipboard may cost, for one whole read (a snapshot of
// every type together, or one type): the main thread waits meanwhile, and the owner decides
// how many types it lists, how large each is and whether it ever answers.
//   - at most 64 types: a text, a rich text, an image and their aliases fit many times;
//   - 2 s in all: a working owner answers within milliseconds, so this only bounds a hung one,
//     and the user's paste waits no longer than that;
//   - 64 MiB in all: a large screenshot fits; more would be held in memory until the restore;
//   - no further type once one was not answered in time: an owner that stalls on one type
//     stalls on the next.
class PasteboardReadBudget {
public:
    static constexpr int kMostTypes = 64;
    static constexpr qint64 kMostBytes = 64ll * 1024 * 1024;
    static constexpr int kTimeoutMs = 2000;

    PasteboardReadBudget() : m_deadline(kTimeoutMs) {}

    const QDeadlineTimer& deadline() const { return m_deadline; }
    qint64 bytesLeft() const { return m_bytesLeft; }
    // Counts a type that was read whole.
    void spend(qint64 bytes) { m_bytesLeft -= bytes; }
    // A type was not answered in time, or did not fit in what was left.
    void markStalled() { m_stalled = true; }
    void markExhausted() { m_exhausted = true; }
    bool stalled() const { return m_stalled; }
    bool exhausted() const { return m_exhausted; }
    // Whether another type may be read.
    bool allowsMore() const { return !m_stalled && !m_exhausted && !m_deadline.hasExpired(); }

private:
    QDeadlineTimer m_deadline;
    qint64 m_bytesLeft = kMostBytes;
    bool m_stalled = false;
    bool m_exhausted = false;
};
