#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads that stay for the life of the process and split loops between them and
// the calling thread. The BLAS library runs single-threaded inside them, so there is one
// set of threads. A decoder step runs dozens of short loops back to back, so a worker spins
// briefly for the next loop before it sleeps: a sleeping thread takes far longer to wake
// than one such loop takes to run. Once no work comes, every worker sleeps: an idle
// application sees no wake-ups from them.
//
// Work is taken in pieces as threads come: a worker that is late (asleep, or its processor
// taken by another program) finds less to do, or nothing, and holds up the others only for
// a piece it has started. The caller never waits for a worker that has not joined.
class WhisperThreadPool {
public:
    static WhisperThreadPool& shared();

    void setThreadCount(int threads);  // including the calling thread
    int threadCount() const { return m_threads; }
    // body(begin, end) over [0, count) in `parts` contiguous ranges (default: one per thread).
    // One loop at a time: callers on other threads wait for their turn.
    void parallelFor(int count, const std::function<void(int begin, int end)>& body, int parts = 0);
    // run(phase, chunk) for every chunk < chunks[phase] of every phase, in phase order: a chunk
    // starts once the phase before has finished, and then finish(phase) once, on the thread
    // that ran the phase's last chunk, before the next phase starts (for the small steps
    // between loops, which would cost more as a phase of their own). One dispatch for a whole
    // sequence of dependent loops (a decoder step is dozens). Inside a loop body it all runs
    // on the calling thread.
    void runPhases(const std::vector<int>& chunks, const std::function<void(int phase, int chunk)>& run,
                   const std::function<void(int phase)>& finish = {});

private:
    WhisperThreadPool() = default;
    void work(int index);  // workers are numbered from 1
    // task() on the caller and on every worker that joins before finish() has returned on
    // the caller (finish waits until all the work is done); returns once no worker runs it.
    void dispatch(const std::function<void()>& task, const std::function<void()>& finish);

    std::mutex m_callers;
    std::mutex m_sleep;
    std::condition_variable m_wake;
    std::vector<std::thread> m_workers;
    int m_threads = 1;

    // The task in progress, its generation and how many workers it takes (see the .cpp).
    const std::function<void()>* m_task = nullptr;
    std::atomic<uint64_t> m_job{0};
    std::atomic<int> m_joined{0};  // workers inside the task
};
