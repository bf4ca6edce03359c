/*
 * Decides from title and body together whether a notice is shown, counting repeats within the
 * quiet time and keeping at most kRemembered keys.
 */
#include "app/RepeatedNoticeFilter.h"

bool RepeatedNoticeFilter::admit(const QString& title, const QString& body) {
    const Clock::time_point now = m_now();
    // The NUL separator keeps ("ab", "c") and ("a", "bc") apart as different keys.
    const QString key = title + QChar(0) + body;
    const auto last = m_lastAsked.find(key);
    // With two shown per burst, asks at 0 s, 1 s and 2 s give counts 1 (new entry), 2 (shown) and
    // 3 (dropped); each repeat moves askedAt, so the burst ends only after 3 s without one.
    if (last != m_lastAsked.end() && now - last->askedAt < kQuietTime) {
        last->askedAt = now;
        if (++last->inBurst <= m_shownPerBurst) return true;
        ++m_dropped;
        return false;
    }
    // Pruning runs only when a new key would join a full table.
    if (last == m_lastAsked.end() && m_lastAsked.size() >= kRemembered) {
        m_lastAsked.removeIf([&](const auto& entry) { return now - entry.value().askedAt >= kQuietTime; });
        // Still full: every entry is recent. The oldest goes, a later repeat of it is shown.
        if (m_lastAsked.size() >= kRemembered) {
            auto oldest = m_lastAsked.begin();
            for (auto it = m_lastAsked.begin(); it != m_lastAsked.end(); ++it)
                if (it->askedAt < oldest->askedAt) oldest = it;
            m_lastAsked.erase(oldest);
        }
    }
    // A key whose quiet time has passed is overwritten here with a fresh count of 1.
    m_lastAsked.insert(key, Burst{now, 1});
    return true;
}
