#pragma once

#include <QList>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class QThreadPool;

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
// Runs `block` on the application's own background pool, for work that only computes or reads
// local files. Never Qt's global pool: Qt paints with that one and the GUI thread waits for it.
void runInBackground(std::function<void()> block);

// The other parties a background job may wait on, each served by threads of its own, so that
// one that never answers holds neither the window nor the jobs that wait on somebody else.
enum class Peer {
    Keyring,      // the password store (it may show a dialog and wait for the user)
    SoundServer,  // PulseAudio or PipeWire
    Desktop,      // bus services of the session: portals, notifications, the login manager
};
// Runs `block` on the threads kept for `peer` (a few, so that one hung call leaves room).
void runWaitingOn(Peer peer, std::function<void()> block);
// At a quit, once the application's objects are gone and before Qt's application object goes:
// waits for the background pool's work (settings it writes among it) for at most `milliseconds`.
// Qt waits only for its own pool; a process that ends meanwhile loses what this one was
// writing. False when the bound passed first.
constexpr int kLongestQuitWaitMilliseconds = 5000;
bool finishBackgroundWork(int milliseconds = kLongestQuitWaitMilliseconds);
// What main returns once Qt's application object is gone too: `status`. While a thread still
// waits on a peer, inside a bus call say, the process ends here with `status` instead: Qt's
// D-Bus teardown after main can deadlock with such a thread (seen with the keyring asked
// whether keys are stored as a quit came). Everything of ours is saved by then, and the
// application object's end has handed a clipboard we own to the desktop's clipboard manager.
int exitWithoutWaitingOnPeers(int status);
// Every pool above, for tests that wait until the background work is done.
QList<QThreadPool*> backgroundPools();
}  // namespace MainQueue
