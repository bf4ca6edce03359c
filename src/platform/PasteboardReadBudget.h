#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

// What reading another application's clipboard may cost, for one whole read: the snapshot
// before a paste (every type of the clipboard and, for a paste of the primary selection, of
// that selection too, together), the contents offered anew as a dictation starts, or one type.
// The owner decides how many types it lists, how large each is and whether it ever answers.
//   - at most 64 types: a text, a rich text, an image and their aliases fit many times;
//   - each wait for the owner (its answer, the next part or bytes of a value) ends once it sent
//     nothing for 5 s: a working owner answers within milliseconds, but one that makes a type
//     when asked (GTK encodes an image anew for each image type) may take seconds for one on a
//     busy machine, and one still sending a large value is read on, however long that takes
//     in all, so that only an owner that stopped answering leaves a type out;
//   - 64 MiB held in all: a large screenshot fits; more would be held in memory until the
//     restore. A value equal to one read before (the same text under several names, an image
//     under the aliases of one format) is held once and counted once;
//   - no further type once one was not answered in time: an owner that stalls on one type
//     stalls on the next.
class PasteboardReadBudget {
public:
    static constexpr int kMostTypes = 64;
    static constexpr qint64 kMostBytes = 64ll * 1024 * 1024;
    static constexpr int kIdleTimeoutMs = 5000;

    PasteboardReadBudget() : m_deadline(kIdleTimeoutMs) {}

    // When the present wait for the owner ends: kIdleTimeoutMs after it was last heard from.
    const QDeadlineTimer& deadline() const { return m_deadline; }
    // The owner answered, or sent more bytes: it is at work, and the wait starts again.
    void heard() { m_deadline = QDeadlineTimer(kIdleTimeoutMs); }
    qint64 bytesLeft() const { return m_bytesLeft; }
    // Whether a value of `size` bytes can be held: it fits, or it may equal one held already.
    bool mayHold(qint64 size) const;
    // Whether another type may be read; when so, it is counted as one of the types.
    bool takeType() {
        if (m_types >= kMostTypes) m_typesLeftOut = true;
        if (!allowsMore()) return false;
        ++m_types;
        return true;
    }
    // Holds a value read whole: one equal to a value held already is shared with it and costs
    // nothing; none when it does not fit in what is left (the budget is then exhausted).
    std::optional<QByteArray> hold(const QByteArray& bytes);
    // A type was not answered in time, or did not fit in what was left, or the owner offered
    // more types than are read.
    void markStalled() { m_stalled = true; }
    void markExhausted() { m_exhausted = true; }
    void markTypesLeftOut() { m_typesLeftOut = true; }
    bool stalled() const { return m_stalled; }
    bool exhausted() const { return m_exhausted; }
    // Whether every type read so far was read whole and none was left out.
    bool complete() const { return !m_stalled && !m_exhausted && !m_typesLeftOut; }
    bool allowsMore() const { return !m_stalled && !m_exhausted && m_types < kMostTypes; }
    // Logs, once for the whole read, what was left out of `what` ("the clipboard", "the
    // primary selection") and why.
    void logShortfall(const QString& what);

private:
    friend class ArrivingValue;
    QDeadlineTimer m_deadline;
    qint64 m_bytesLeft = kMostBytes;
    int m_types = 0;
    bool m_stalled = false;
    bool m_exhausted = false;
    bool m_typesLeftOut = false;
    bool m_logged = false;
    std::vector<QByteArray> m_held;  // the values held so far, shared with the caller's copies
};

// One type's bytes as the owner sends them, in pieces. As long as they match the start of a
// value held already, nothing is copied; from the first byte that differs they are held, and
// checked against the budget before each piece is added.
class ArrivingValue {
public:
    explicit ArrivingValue(PasteboardReadBudget& budget);
    // False when the piece does not fit in the budget (which is then exhausted).
    bool append(const char* data, qsizetype size);
    // The whole value once the owner ended it, held within the budget; none when it does not fit.
    std::optional<QByteArray> finish();

private:
    PasteboardReadBudget& m_budget;
    std::vector<QByteArray> m_matches;  // held values that start with every byte seen so far
    qint64 m_length = 0;                // bytes seen so far
    bool m_differs = false;             // then the bytes are in m_bytes
    QByteArray m_bytes;
};
