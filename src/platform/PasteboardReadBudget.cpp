/*
 * Keeps one read of another application's clipboard within its byte budget while sharing repeated
 * values: hold() takes a whole value, ArrivingValue takes one in pieces and copies nothing while
 * the pieces match the start of a held value. Each piece and each finish restarts the idle
 * deadline.
 */
#include "platform/PasteboardReadBudget.h"

#include "platform/Log.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool PasteboardReadBudget::mayHold(qint64 size) const {
    // Any held value at least this long might be equal and cost nothing, so this can answer yes
    // where hold() then exhausts the budget.
    return size <= m_bytesLeft ||
           std::any_of(m_held.begin(), m_held.end(), [size](const QByteArray& held) { return held.size() >= size; });
}

std::optional<QByteArray> PasteboardReadBudget::hold(const QByteArray& bytes) {
    // An equal value is returned shared at no cost: the same 3 MiB text under two types takes 3
    // MiB once.
    for (const QByteArray& held : m_held)
        if (held == bytes) return held;
    if (bytes.size() > m_bytesLeft) {
        markExhausted();
        return std::nullopt;
    }
    m_bytesLeft -= bytes.size();
    if (!bytes.isEmpty()) m_held.push_back(bytes);
    return bytes;
}

void PasteboardReadBudget::logShortfall(const QString& what) {
    // Logs once per budget, only after a stall or exhaustion, naming the stall first.
    if (m_logged || (!m_stalled && !m_exhausted)) return;
    m_logged = true;
    if (m_stalled)
        Log::line(QStringLiteral("ClipboardManager: the owner of %1 did not answer in time; its other types were left out")
                      .arg(what));
    else
        Log::line(QStringLiteral("ClipboardManager: %1 holds more than %2 MiB; the rest was left out")
                      .arg(what)
                      .arg(kMostBytes / (1024 * 1024)));
}

ArrivingValue::ArrivingValue(PasteboardReadBudget& budget) : m_budget(budget), m_matches(budget.m_held) {}

bool ArrivingValue::append(const char* data, qsizetype size) {
    if (size <= 0) return true;
    m_budget.heard();
    if (!m_differs) {
        // Any of the matches so far holds the bytes seen up to here.
        const QByteArray seen = m_matches.empty() ? QByteArray() : m_matches.front();
        std::erase_if(m_matches, [&](const QByteArray& held) {
            // After 4 matched bytes, a 3-byte piece keeps only held values of at least 7 bytes
            // whose bytes 4 to 6 equal it.
            return held.size() < m_length + size || std::memcmp(held.constData() + m_length, data, size_t(size)) != 0;
        });
        if (!m_matches.empty()) {
            m_length += size;
            return true;
        }
        // Leaving the shared value, the bytes seen so far and this piece must now fit.
        if (m_length + size > m_budget.bytesLeft()) {
            m_budget.markExhausted();
            return false;
        }
        m_differs = true;
        m_bytes = seen.left(m_length);
    }
    if (m_bytes.size() + size > m_budget.bytesLeft()) {
        m_budget.markExhausted();
        return false;
    }
    m_bytes.append(data, size);
    m_length += size;
    return true;
}

std::optional<QByteArray> ArrivingValue::finish() {
    m_budget.heard();
    if (!m_differs) {
        for (const QByteArray& held : m_matches)
            if (held.size() == m_length) return held;
        // The start of a longer value: held on its own.
        if (m_length == 0) return QByteArray();
        // A prefix of a held value is charged as a new value, checked before it is copied out.
        if (m_length > m_budget.bytesLeft()) {
            m_budget.markExhausted();
            return std::nullopt;
        }
        return m_budget.hold(m_matches.front().left(m_length));
    }
    return m_budget.hold(std::exchange(m_bytes, QByteArray()));
}
