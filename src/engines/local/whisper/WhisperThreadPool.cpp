#include "engines/local/whisper/WhisperThreadPool.h"

#include <algorithm>
#include <chrono>
#include <memory>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// Set while a thread runs a loop body: a loop inside a loop runs on its own thread.
thread_local bool t_insideLoop = false;

// How long a worker spins for the next loop before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(100);
// How long a thread spins for work of others to finish before it sleeps: far longer than
// the threads of a step on an idle machine finish apart, far shorter than a time slice. A
// sleeping thread frees its processor, and the kernel moves a thread that lost its own to
// another program onto it.
constexpr auto kWaitSpinTime = std::chrono::microseconds(30);

void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until done() or `time` has passed; returns done().
template <typename Done>
bool spinUntil(Done done, std::chrono::microseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (int turn = 0; !done(); ++turn) {
        cpuPause();
        if (turn % 64 == 63 && std::chrono::steady_clock::now() > deadline) return done();
    }
    return true;
}

// Waits until `value` holds `target`: spins, then sleeps. Whoever sets it notifies.
void waitFor(const std::atomic<int>& value, int target) {
    if (spinUntil([&] { return value.load(std::memory_order_acquire) == target; }, kWaitSpinTime)) return;
    for (int seen = value.load(std::memory_order_acquire); seen != target; seen = value.load(std::memory_order_acquire)) {
        value.wait(seen, std::memory_order_acquire);
    }
}

// The task word: its generation, the number of workers it takes, and whether it still takes them.
constexpr uint64_t kClosed = 1;
constexpr int kHelperBits = 10;
constexpr uint64_t kHelperMask = (uint64_t(1) << kHelperBits) - 1;
constexpr uint64_t kGeneration = uint64_t(1) << (kHelperBits + 1);
constexpr int helpersOf(uint64_t job) { return int((job >> 1) & kHelperMask); }

struct InsideLoop {
    InsideLoop() { t_insideLoop = true; }
    ~InsideLoop() { t_insideLoop = false; }
};

struct alignas(64) Counter {  // one cache line each: threads count on them at once
    std::atomic<int> value{0};
};
}  // namespace

WhisperThreadPool& WhisperThreadPool::shared() {
    static auto* pool = new WhisperThreadPool;  // never destroyed: workers must not be joined at exit
    return *pool;
}

void WhisperThreadPool::setThreadCount(int threads) {
    std::lock_guard caller(m_callers);
    m_threads = std::clamp(threads, 1, 1024);
    while (int(m_workers.size()) < m_threads - 1) {
        const int index = int(m_workers.size()) + 1;
        m_workers.emplace_back([this, index] { work(index); });
        m_workers.back().detach();
    }
}

void WhisperThreadPool::work(int index) {
    uint64_t seen = m_job.load();
    while (true) {
        uint64_t job = 0;
        auto changed = [&] {
            job = m_job.load(std::memory_order_acquire);
            return job != seen;
        };
        if (!spinUntil(changed, kSpinTime)) {
            std::unique_lock lock(m_sleep);
            m_wake.wait(lock, changed);
        }
        seen = job;
        if ((job & kClosed) || index > helpersOf(job)) continue;  // over, or for fewer threads
        // Joining and closing are ordered both ways: either the caller sees this worker
        // joined and waits for it, or this worker sees the task closed and leaves it alone.
        m_joined.fetch_add(1);
        if (m_job.load() == job) {
            InsideLoop inside;
            (*m_task)();
        }
        if (m_joined.fetch_sub(1) == 1) m_joined.notify_all();
    }
}

void WhisperThreadPool::dispatch(const std::function<void()>& task, const std::function<void()>& finish) {
    // Called with m_callers held, and more than one thread.
    m_task = &task;
    const uint64_t open = (m_job.load() / kGeneration + 1) * kGeneration + (uint64_t(m_threads - 1) << 1);
    {
        std::lock_guard lock(m_sleep);
        m_job.store(open);
    }
    m_wake.notify_all();
    {
        InsideLoop inside;
        task();
        finish();
    }
    m_job.store(open | kClosed);
    waitFor(m_joined, 0);
    m_task = nullptr;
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
    if (parts <= 1 || m_threads <= 1) {
        InsideLoop inside;
        body(0, count);
        return;
    }
    std::atomic<int> nextPart{0};
    Counter finished;
    const int step = (count + parts - 1) / parts;
    dispatch(
        [&] {
            for (int part = nextPart.fetch_add(1); part < parts; part = nextPart.fetch_add(1)) {
                const int begin = part * step;
                const int end = std::min(count, begin + step);
                if (begin < end) body(begin, end);
                if (finished.value.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) finished.value.notify_all();
            }
        },
        [&] { waitFor(finished.value, parts); });
}

void WhisperThreadPool::runPhases(const std::vector<int>& chunks, const std::function<void(int, int)>& run,
                                  const std::function<void(int)>& finish) {
    const int phases = int(chunks.size());
    auto alone = [&] {
        for (int p = 0; p < phases; ++p) {
            for (int c = 0; c < chunks[size_t(p)]; ++c) run(p, c);
            if (finish) finish(p);
        }
    };
    if (t_insideLoop) {
        alone();
        return;
    }
    std::lock_guard caller(m_callers);
    if (m_threads <= 1 || phases == 0) {
        InsideLoop inside;
        alone();
        return;
    }
    // Chunks are numbered through all the phases; each thread takes the next number. A phase
    // without chunks takes one number that runs nothing, so that its finish() has a place.
    std::vector<int> starts(size_t(phases) + 1, 0);
    for (int p = 0; p < phases; ++p) starts[size_t(p) + 1] = starts[size_t(p)] + std::max(1, chunks[size_t(p)]);
    const int total = starts.back();
    Counter next;
    const std::unique_ptr<Counter[]> finished(new Counter[size_t(phases)]);  // chunks run
    const std::unique_ptr<Counter[]> complete(new Counter[size_t(phases)]);  // 1 once finish() has run
    dispatch(
        [&] {
            int phase = 0;
            int ready = 0;  // phases before this one are known to be complete
            for (int ticket = next.value.fetch_add(1); ticket < total; ticket = next.value.fetch_add(1)) {
                while (starts[size_t(phase) + 1] <= ticket) ++phase;
                for (; ready < phase; ++ready) waitFor(complete[ready].value, 1);
                const int count = std::max(1, chunks[size_t(phase)]);
                if (chunks[size_t(phase)] > 0) run(phase, ticket - starts[size_t(phase)]);
                if (finished[phase].value.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                    if (finish) finish(phase);
                    complete[phase].value.store(1, std::memory_order_release);
                    complete[phase].value.notify_all();
                }
            }
        },
        [&] {
            for (int p = 0; p < phases; ++p) waitFor(complete[p].value, 1);
        });
}
