/*
 * Checks the notification center and the main queue. Observers of a name are called in the order
 * they were added, alongside observers of no name, which see every post. An observer is dropped
 * through its token or when its context object is deleted, and one removed during a post is
 * skipped. MainQueue runs work sent from another thread on the main thread, and never runs a
 * cancelled item.
 */
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QThread>
#include <gtest/gtest.h>

TEST(NotificationCenter, DeliversByNameInOrderAndForgetsDestroyedContexts) {
    NotificationCenter center;
    QStringList seen;
    auto* context = new QObject;
    // Tied to context: once that object is deleted, this observer is dropped with no
    // removeObserver call.
    center.addObserver(QStringLiteral("A"), context, [&](const Notification& n) { seen << QStringLiteral("1:") + n.object.toString(); });
    const auto token = center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification& n) { seen << QStringLiteral("2:") + n.object.toString(); });
    // An empty name subscribes to every post, so it also sees "B", and it is called after the
    // named observers added before it.
    center.addObserver(QString(), nullptr, [&](const Notification& n) { seen << QStringLiteral("any:") + n.name; });
    center.post(QStringLiteral("A"), QStringLiteral("x"));
    center.post(QStringLiteral("B"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1:x"), QStringLiteral("2:x"), QStringLiteral("any:A"), QStringLiteral("any:B")}));
    seen.clear();
    delete context;
    center.removeObserver(token);
    center.post(QStringLiteral("A"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("any:A")});
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled) {
    NotificationCenter center;
    int second = 0;
    NotificationCenter::Token secondToken = 0;
    // secondToken is captured by reference, so by the time the post runs it holds the second
    // observer's token, not 0.
    center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) { center.removeObserver(secondToken); });
    secondToken = center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) { ++second; });
    center.post(QStringLiteral("A"));
    EXPECT_EQ(second, 0);
}

TEST(MainQueue, WorkFromAnotherThreadRunsOnTheMainThread) {
    bool ranOnMain = false;
    bool done = false;
    QThread* worker = QThread::create([&] {
        MainQueue::async([&] {
            ranOnMain = MainQueue::isMainThread();
            done = true;
        });
    });
    worker->start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return done; }));
    // The worker is joined before it is deleted, so the QThread is never destroyed while it still
    // runs.
    worker->wait();
    delete worker;
    EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, CancelledWorkItemNeverRuns) {
    int ran = 0;
    auto cancelled = MainQueue::asyncAfterCancellable(0.02, [&] { ran += 1; });
    MainQueue::asyncAfter(0.02, [&] { ran += 10; });
    cancelled->cancel();
    // The cancelled item was due with the other, and queued first: it would have run by then.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return ran >= 10; }));
    // The amounts 1 and 10 tell the items apart: a total of 11 would mean the cancelled one ran
    // too.
    EXPECT_EQ(ran, 10);
}
