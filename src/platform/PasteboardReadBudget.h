#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

// What reading another application's clipboard may cost, for one whole read: the snapshot
// before a paste (every type of the clipboard and, for a paste of the primary selection, of
// that selection too, together), or one type. The main thread waits meanwhile, and the owner
// decides how many types it lists, how large each is and whether it ever answers.
//   - at most 64 types: a text, a rich text, an image and their aliases fit many times;
//   - 2 s in all: a working owner answers within milliseconds, so this only bounds a hung one,
//     and the user's paste waits no longer than that; every wait for the owner ends then;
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
    // Whether another type may be read; when so, it is counted as one of the types.
    bool takeType() {
        if (!allowsMore()) return false;
        ++m_types;
        return true;
    }
    // Counts a type that was read whole.
    void spend(qint64 bytes) { m_bytesLeft -= bytes; }
    // A type was not answered in time, or did not fit in what was left.
    void markStalled() { m_stalled = true; }
    void markExhausted() { m_exhausted = true; }
    bool stalled() const { return m_stalled; }
    bool exhausted() const { return m_exhausted; }
    bool allowsMore() const {
        return !m_stalled && !m_exhausted && m_types < kMostTypes && !m_deadline.hasExpired();
    }
    // Logs, once for the whole read, what was left out of `what` ("the clipboard", "the
    // primary selection") and why.
    void logShortfall(const QString& what);

private:
    QDeadlineTimer m_deadline;
    qint64 m_bytesLeft = kMostBytes;
    int m_types = 0;
    bool m_stalled = false;
    bool m_exhausted = false;
    bool m_logged = false;
};
