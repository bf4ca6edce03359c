#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>

// Keeps a burst of equal notices down to the first one. A notice equal to one asked for less
// than the quiet time before is dropped, and the drop restarts the quiet time: however long a
// flood of hotkey events goes on, each kind of outcome it causes is shown once, not thousands
// of times (a notification service falls over at a few thousand). A notice that differs in its
// title or body is a different notice.
class RepeatedNoticeFilter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietTime{3000};

    explicit RepeatedNoticeFilter(std::function<Clock::time_point()> now = &Clock::now) : m_now(std::move(now)) {}

    // True when the notice should be shown now.
    bool admit(const QString& title, const QString& body);
    // Notices dropped since this filter was made.
    qint64 droppedCount() const { return m_dropped; }

private:
    // Notices asked for lately, at most kRemembered of them: older ones have served their quiet time.
    static constexpr int kRemembered = 64;
    std::function<Clock::time_point()> m_now;
    QHash<QString, Clock::time_point> m_lastAsked;
    qint64 m_dropped = 0;
};
