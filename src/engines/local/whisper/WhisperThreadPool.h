#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads that stay for the life of the process and split loops between them and
// the calling thread. The BLAS library runs single-threaded inside them, so there is one
// set of threads. A decoder step runs dozens of short loops back to back, so a worker spins
// briefly for the next loop before it sleeps: a sleeping thread takes far longer to wake
// than one such loop takes to run.
class WhisperThreadPool {
public:
    static WhisperThreadPool& shared();

    void setThreadCount(int threads);  // including the calling thread
    int threadCount() const { return m_threads; }
    // body(begin, end) over [0, count) in `parts` contiguous ranges (default: one per thread).
    // One loop at a time: callers on other threads wait for their turn.
    void parallelFor(int count, const std::function<void(int begin, int end)>& body, int parts = 0);

private:
    WhisperThreadPool() = default;
    void work();
    void runParts();

    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_workers;
    int m_threads = 1;

    // The loop in progress.
    const std::function<void(int, int)>* m_body = nullptr;
    int m_count = 0;
    int m_parts = 0;
    int m_nextPart = 0;
    std::atomic<int> m_finishedParts{0};
    std::atomic<unsigned> m_generation{0};
};
