// The engine's thread pool: phased work in order on any number of threads, nested loops on
// the calling thread.
#include "engines/local/whisper/WhisperCompute.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(WhisperThreadPoolTest, PhasesRunInOrderAndEveryChunkOnce) {
    // Each chunk of a phase reads what every chunk of the phase before wrote; a phase of one
    // chunk sits between wide ones, as a decoder step's norms sit between its products.
    const std::vector<int> chunks = {5, 1, 16, 3, 1, 40, 0, 7};
    for (const int threads : {1, 2, 3, 8}) {
        WhisperCompute::setThreadCount(threads);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::vector<int>> written(chunks.size());
            for (size_t p = 0; p < chunks.size(); ++p) written[p].assign(size_t(chunks[p]), 0);
            std::atomic<int> runs{0};
            std::atomic<bool> ordered{true};
            WhisperCompute::runPhases(chunks, [&](int phase, int chunk) {
                // The last non-empty phase before this one must be complete.
                for (int before = phase - 1; before >= 0; --before) {
                    if (chunks[size_t(before)] == 0) continue;
                    for (int value : written[size_t(before)]) {
                        if (value != before + 1) ordered = false;
                    }
                    break;
                }
                written[size_t(phase)][size_t(chunk)] += phase + 1;
                ++runs;
            });
            ASSERT_TRUE(ordered) << threads << " threads, round " << round;
            int total = 0;
            for (int c : chunks) total += c;
            ASSERT_EQ(runs, total);
            for (size_t p = 0; p < chunks.size(); ++p) {
                for (int value : written[p]) ASSERT_EQ(value, int(p) + 1) << "a chunk ran twice or never";
            }
        }
    }
}

TEST(WhisperThreadPoolTest, FewerThreadsAfterMoreUseOnlyThatMany) {
    // Workers started for a larger count stay out of loops run with a smaller one.
    WhisperCompute::setThreadCount(8);
    WhisperCompute::parallelFor(64, [](int, int) {});
    for (const int threads : {2, 4}) {
        WhisperCompute::setThreadCount(threads);
        for (int round = 0; round < 20; ++round) {
            std::mutex mutex;
            std::set<std::thread::id> seen;
            WhisperCompute::runPhases({64, 64}, [&](int, int) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                std::lock_guard lock(mutex);
                seen.insert(std::this_thread::get_id());
            });
            ASSERT_LE(int(seen.size()), threads);
        }
    }
}

TEST(WhisperThreadPoolTest, LoopsInsideLoopsRunOnTheirOwnThread) {
    WhisperCompute::setThreadCount(4);
    std::atomic<int> inner{0};
    std::atomic<bool> sameThread{true};
    WhisperCompute::parallelFor(8, [&](int begin, int end) {
        const auto outer = std::this_thread::get_id();
        for (int i = begin; i < end; ++i) {
            WhisperCompute::runPhases({3, 2}, [&](int, int) {
                if (std::this_thread::get_id() != outer) sameThread = false;
                ++inner;
            });
        }
    });
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(inner, 8 * 5);
}
