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
    // Each chunk of a phase reads what every chunk of the phases before wrote, and finds their
    // finishing steps done; a finishing step finds all its phase's chunks done. Phases of one
    // chunk and of none sit between wide ones.
    const std::vector<int> chunks = {5, 1, 16, 3, 1, 40, 0, 7};
    const int phases = int(chunks.size());
    for (const int threads : {1, 2, 3, 8}) {
        WhisperCompute::setThreadCount(threads);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::vector<int>> written(chunks.size());
            for (size_t p = 0; p < chunks.size(); ++p) written[p].assign(size_t(chunks[p]), 0);
            std::vector<int> finished(chunks.size(), 0);
            std::atomic<int> runs{0};
            std::atomic<bool> ordered{true};
            auto complete = [&](int phase) {  // every phase before `phase` ran and finished
                for (int before = 0; before < phase; ++before) {
                    if (finished[size_t(before)] != 1) return false;
                    for (int value : written[size_t(before)]) {
                        if (value != before + 1) return false;
                    }
                }
                return true;
            };
            WhisperCompute::runPhases(
                chunks,
                [&](int phase, int chunk) {
                    if (!complete(phase)) ordered = false;
                    written[size_t(phase)][size_t(chunk)] += phase + 1;
                    ++runs;
                },
                [&](int phase) {
                    if (!complete(phase)) ordered = false;
                    for (int value : written[size_t(phase)]) {
                        if (value != phase + 1) ordered = false;
                    }
                    ++finished[size_t(phase)];
                });
            ASSERT_TRUE(ordered) << threads << " threads, round " << round;
            ASSERT_TRUE(complete(phases)) << "a chunk or a finishing step ran twice or never";
            int total = 0;
            for (int c : chunks) total += c;
            ASSERT_EQ(runs, total);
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
