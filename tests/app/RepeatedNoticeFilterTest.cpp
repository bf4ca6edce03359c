#include "app/RepeatedNoticeFilter.h"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using Clock = RepeatedNoticeFilter::Clock;

// Each step asks for one notice at a time after the filter was made; `shown`: what it should answer.
TEST(RepeatedNoticeFilter, ABurstOfEqualNoticesIsShownTwiceUntilAQuietTime) {
    Clock::time_point now{};
    RepeatedNoticeFilter filter([&] { return now; });
    struct Step {
        const char* name;
        std::chrono::milliseconds at;
        const char* title;
        const char* body;
        bool shown;
    };
    const Step steps[] = {
        {"first", 0ms, "Busy", "Wait.", true},
        {"equal, at once: two dictations that ended alike", 10ms, "Busy", "Wait.", true},
        {"a third equal one at once", 15ms, "Busy", "Wait.", false},
        {"other body", 20ms, "Busy", "Wait more.", true},
        {"other title", 30ms, "Failed", "Wait.", true},
        // A flood that goes on keeps it away: each repeat restarts the quiet time.
        {"equal, within the quiet time of the last repeat", 2900ms, "Busy", "Wait.", false},
        {"equal, past the first but not the last", 5000ms, "Busy", "Wait.", false},
        {"equal, after a quiet time", 8100ms, "Busy", "Wait.", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now = Clock::time_point(step.at);
        EXPECT_EQ(filter.admit(QString::fromUtf8(step.title), QString::fromUtf8(step.body)), step.shown);
    }
    EXPECT_EQ(filter.droppedCount(), 3);
}

// Notices that all differ (a running number in the body) are each shown, and the filter keeps
// only what it needs: a repeat of the very first, long after, is shown again.
TEST(RepeatedNoticeFilter, ManyDifferentNoticesAreAllShown) {
    Clock::time_point now{};
    RepeatedNoticeFilter filter([&] { return now; });
    for (int i = 0; i < 10000; ++i) {
        now += 1ms;
        ASSERT_TRUE(filter.admit(QStringLiteral("Failed"), QString::number(i))) << i;
    }
    now += RepeatedNoticeFilter::kQuietTime;
    EXPECT_TRUE(filter.admit(QStringLiteral("Failed"), QStringLiteral("0")));
    EXPECT_TRUE(filter.admit(QStringLiteral("Failed"), QStringLiteral("0")));
    EXPECT_FALSE(filter.admit(QStringLiteral("Failed"), QStringLiteral("0")));
}
}  // namespace
