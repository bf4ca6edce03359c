#include "app/RepeatedNoticeFilter.h"

bool RepeatedNoticeFilter::admit(const QString& title, const QString& body) {
    const Clock::time_point now = m_now();
    const QString key = title + QChar(0) + body;
    const auto last = m_lastAsked.constFind(key);
    const bool repeated = last != m_lastAsked.constEnd() && now - *last < kQuietTime;
    if (!repeated && m_lastAsked.size() >= kRemembered) {
        m_lastAsked.removeIf([&](const auto& entry) { return now - entry.value() >= kQuietTime; });
        // Still full: every entry is recent. The oldest goes, a later repeat of it is shown.
        if (m_lastAsked.size() >= kRemembered) {
            auto oldest = m_lastAsked.begin();
            for (auto it = m_lastAsked.begin(); it != m_lastAsked.end(); ++it)
                if (it.value() < oldest.value()) oldest = it;
            m_lastAsked.erase(oldest);
        }
    }
    m_lastAsked.insert(key, now);
    if (repeated) ++m_dropped;
    return !repeated;
}
