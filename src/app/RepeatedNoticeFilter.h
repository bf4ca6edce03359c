#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>

// Keeps a burst of equal notices down to its first two (or as many as it is made with). A
// notice equal to one asked for less than the quiet time before belongs to the same burst;
// beyond the second of a burst it is dropped, and every repeat restarts the quiet time: however long a flood of hotkey events
// goes on, each kind of outcome it causes is shown at most twice, not thousands of times (a
// notification service falls over at a few thousand), while two dictations that end alike
// are both told. A notice that differs in its title or body is a different notice.
class RepeatedNoticeFilter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietTime{3000};
    static constexpr int kShownPerBurst = 2;

    explicit RepeatedNoticeFilter(std::function<Clock::time_point()> now = &Clock::now, int shownPerBurst = kShownPerBurst)
        : m_now(std::move(now)), m_shownPerBurst(shownPerBurst) {}

    // True when the notice should be shown now.
    bool admit(const QString& title, const QString& body);
    // Notices dropped since this filter was made.
    qint64 droppedCount() const { return m_dropped; }

private:
    // Notices asked for lately, at most kRemembered of them: older ones have served their quiet time.
    static constexpr int kRemembered = 64;
    struct Burst {
        Clock::time_point askedAt;  // the latest repeat
        int inBurst = 0;
    };
    std::function<Clock::time_point()> m_now;
    int m_shownPerBurst;
    QHash<QString, Burst> m_lastAsked;
    qint64 m_dropped = 0;
};
