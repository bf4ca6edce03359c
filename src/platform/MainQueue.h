#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

// A block of work that can be cancelled before it runs.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> block) : m_block(std::move(block)) {}
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    void perform() {
        if (!m_cancelled) m_block();
    }

private:
    std::function<void()> m_block;
    std::atomic<bool> m_cancelled{false};
};

// The main queue is the Qt GUI thread. Work handed to it from any thread runs there,
// in order, from the event loop.
namespace MainQueue {
bool isMainThread();
// Runs `block` on the main thread at the next turn of the event loop.
void async(std::function<void()> block);
// Runs `block` on the main thread after `seconds`.
void asyncAfter(double seconds, std::function<void()> block);
// Same, with a handle that cancels the block while it has not run yet.
std::shared_ptr<WorkItem> asyncAfterCancellable(double seconds, std::function<void()> block);
// Runs `block` now when already on the main thread, otherwise queues it.
void runOnMain(std::function<void()> block);
// Runs `block` on the shared background thread pool.
void runInBackground(std::function<void()> block);
}  // namespace MainQueue
