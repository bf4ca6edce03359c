#include "engines/local/whisper/WhisperThreadPool.h"

#include <algorithm>

namespace {
// Set while a thread runs a loop body: a loop inside a loop runs on its own thread.
thread_local bool t_insideLoop = false;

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
        if (++m_finishedParts == m_parts) m_done.notify_all();
    }
}

void WhisperThreadPool::work() {
    std::unique_lock lock(m_mutex);
    unsigned seen = m_generation;
    while (true) {
        m_wake.wait(lock, [&] { return m_generation != seen; });
        seen = m_generation;
        lock.unlock();
        lock.lock();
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
    m_done.wait(lock, [&] { return m_finishedParts == m_parts; });
    m_body = nullptr;
}
