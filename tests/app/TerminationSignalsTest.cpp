/*
 * Raises SIGTERM, SIGINT and SIGHUP in turn and checks that the installed handler receives each
 * one once, in order, on the main thread.
 */
#include <csignal>
#include <gtest/gtest.h>

#include "platform/MainQueue.h"
#include "platform/TerminationSignals.h"
#include "support/TestEnvironment.h"

namespace {

TEST(TerminationSignals, EachSignalReachesTheMainThread) {
    QList<int> received;
    bool onMainThread = true;
    TerminationSignals::install([&](int number) {
        received << number;
        onMainThread = onMainThread && MainQueue::isMainThread();
    });
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(number), 0);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return received.contains(number); })) << number;
    }
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
    EXPECT_TRUE(onMainThread);
    // A no-op handler replaces the one that captures locals going out of scope here.
    TerminationSignals::install([](int) {});
}

}  // namespace
