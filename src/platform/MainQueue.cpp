#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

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
    asyncAfter(seconds, [item] { item->perform(); });
    return item;
}

void MainQueue::runOnMain(std::function<void()> block) {
    if (isMainThread()) block();
    else async(std::move(block));
}

void MainQueue::runInBackground(std::function<void()> block) {
    QThreadPool::globalInstance()->start(std::move(block));
}
