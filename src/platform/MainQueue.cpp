/*
 * Routes work to threads. Queued closures run on the application object's thread through Qt's
 * event loop, and timers are started from that thread. Background work goes to private thread
 * pools, one general pool and one per peer, each created on first use and never freed. At a quit,
 * finishBackgroundWork waits only on the general pool, and exitWithoutWaitingOnPeers ends the
 * process at once while any peer pool is still busy.
 */
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

bool MainQueue::isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void MainQueue::async(std::function<void()> block) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;  // no event loop exists (process shutting down)
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void MainQueue::asyncAfter(double seconds, std::function<void()> block) {
    // Rounds to the nearest millisecond, and zero or negative waits mean the next turn: 0.25 s
    // gives 250, and 0.0004 s gives int(0.9) = 0.
    const int milliseconds = seconds <= 0 ? 0 : int(seconds * 1000.0 + 0.5);
    auto start = [milliseconds, block = std::move(block)]() mutable {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(block));
    };
    // Timers belong to a thread: always start them from the main thread.
    if (isMainThread()) start();
    else async(std::move(start));
}

std::shared_ptr<WorkItem> MainQueue::asyncAfterCancellable(double seconds, std::function<void()> block) {
    auto item = std::make_shared<WorkItem>(std::move(block));
    // The timer holds the item through a shared pointer, so calling cancel() on the returned
    // handle keeps perform() from running the block.
    asyncAfter(seconds, [item] { item->perform(); });
    return item;
}

void MainQueue::runOnMain(std::function<void()> block) {
    if (isMainThread()) block();
    else async(std::move(block));
}

namespace {
// Created on first use and never destroyed: threads still waiting on a peer at exit must not
// find their pool gone.
QThreadPool* makePool(const char* name, int maxThreads) {
    auto* pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(maxThreads);
    return pool;
}

QThreadPool* workPool() {
    // At least two threads, even where Qt reports a single core.
    static QThreadPool* pool = makePool("background work", std::max(2, QThread::idealThreadCount()));
    return pool;
}

constexpr MainQueue::Peer kPeers[] = {MainQueue::Peer::Keyring, MainQueue::Peer::SoundServer, MainQueue::Peer::Desktop};

QThreadPool* peerPool(MainQueue::Peer peer) {
    switch (peer) {
    case MainQueue::Peer::Keyring: {
        static QThreadPool* pool = makePool("keyring", 4);  // a read per key, and a write
        return pool;
    }
    case MainQueue::Peer::SoundServer: {
        static QThreadPool* pool = makePool("sound server", 3);
        return pool;
    }
    case MainQueue::Peer::Desktop: {
        static QThreadPool* pool = makePool("desktop services", 3);
        return pool;
    }
    }
    return workPool();
}
}  // namespace

void MainQueue::runInBackground(std::function<void()> block) { workPool()->start(std::move(block)); }

// Each peer has its own pool, so a blocked keyring call cannot take threads that serve the sound
// server or the desktop.
void MainQueue::runWaitingOn(Peer peer, std::function<void()> block) { peerPool(peer)->start(std::move(block)); }

bool MainQueue::finishBackgroundWork(int milliseconds) { return workPool()->waitForDone(milliseconds); }

int MainQueue::exitWithoutWaitingOnPeers(int status) {
    // Only the peer pools are checked; work still running on the general pool does not count here.
    const bool waiting = std::any_of(std::begin(kPeers), std::end(kPeers),
                                     [](Peer peer) { return peerPool(peer)->activeThreadCount() > 0; });
    if (!waiting) return status;
    std::fflush(nullptr);
    // _Exit skips static destructors and atexit handlers, so buffered C streams are flushed by
    // hand first.
    std::_Exit(status);
}

QList<QThreadPool*> MainQueue::backgroundPools() {
    return {workPool(), peerPool(Peer::Keyring), peerPool(Peer::SoundServer), peerPool(Peer::Desktop)};
}
