#include "engines/local/whisper/WhisperThreadPool.h"

#include <algorithm>
#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// Set while a thread runs a loop body: a loop inside a loop runs on its own thread.
thread_local bool t_insideLoop = false;

// How long a thread spins for the next loop (or for the other parts of its loop) before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(100);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until done() or kSpinTime has passed; returns done().
template <typename Done>
bool spinUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (int turn = 0; !done(); ++turn) {
        pause();
        if (turn % 64 == 63 && std::chrono::steady_clock::now() > deadline) return done();
    }
    return true;
}

void runBody(const std::function<void(int, int)>& body, int begin, int end) {
    t_insideLoop = true;
    body(begin, end);
    t_insideLoop = false;
}
}  // namespace

WhisperThreadPool& WhisperThreadPool::shared() {
    static auto* pool = new WhisperThreadPool;  // never destroyed: workers must not be joined at exit
    return *pool;
}

void WhisperThreadPool::setThreadCount(int threads) {
    std::lock_guard caller(m_callers);
    std::lock_guard lock(m_mutex);
    m_threads = std::max(1, threads);
    while (int(m_workers.size()) < m_threads - 1) {
        m_workers.emplace_back([this] { work(); });
        m_workers.back().detach();
    }
}

void WhisperThreadPool::runParts() {
    // Called with m_mutex held; returns with it held.
    while (m_nextPart < m_parts) {
        const int part = m_nextPart++;
        const int step = (m_count + m_parts - 1) / m_parts;
        const int begin = part * step;
        const int end = std::min(m_count, begin + step);
        const auto* body = m_body;
        m_mutex.unlock();
        if (begin < end) runBody(*body, begin, end);
        m_mutex.lock();
        if (m_finishedParts.fetch_add(1) + 1 == m_parts) m_done.notify_all();
    }
}

void WhisperThreadPool::work() {
    unsigned seen = m_generation.load();
    while (true) {
        spinUntil([&] { return m_generation.load(std::memory_order_acquire) != seen; });
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_generation.load() != seen; });
        seen = m_generation.load();
        runParts();
    }
}

void WhisperThreadPool::parallelFor(int count, const std::function<void(int, int)>& body, int parts) {
    if (count <= 0) return;
    if (t_insideLoop) {
        body(0, count);
        return;
    }
    std::lock_guard caller(m_callers);
    if (parts <= 0) parts = m_threads;
    parts = std::min(parts, count);
    if (parts <= 1 || m_workers.empty()) {
        runBody(body, 0, count);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_body = &body;
    m_count = count;
    m_parts = parts;
    m_nextPart = 0;
    m_finishedParts = 0;
    ++m_generation;
    m_wake.notify_all();
    runParts();
    lock.unlock();
    spinUntil([&] { return m_finishedParts.load(std::memory_order_acquire) == parts; });
    lock.lock();
    m_done.wait(lock, [&] { return m_finishedParts.load() == m_parts; });
    m_body = nullptr;
}
