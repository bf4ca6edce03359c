/*
 * Tests AudioReblocker, which takes audio in fragments of any frame count and hands it to an Emit
 * callback as blocks of a fixed frame count, keeping the rest buffered. The first test feeds
 * random fragments and checks the block size, the format and the order of the samples. The second
 * mixes in silence and checks that clear drops a partly filled block. The third checks that flush
 * hands that part out once as a shorter block.
 */
#include "platform/AudioReblocker.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Whatever the fragment sizes, the blocks are exactly N frames and hold the input in order.
TEST(AudioReblocker, ReblocksAnyFragmentationIntoExactBlocks) {
    const AudioFormat stereo{48000, 2};
    // A fixed seed makes the fragment sizes the same on every run.
    std::mt19937 random(7);
    // One-frame blocks come out at every frame, while 2048 and 4096 frames span fragment
    // boundaries; a fragment of up to 9000 frames can also hold several whole blocks, or none at
    // all when its size is 0.
    for (int blockFrames : {1, 2048, 4096}) {
        AudioReblocker reblocker(stereo, blockFrames);
        std::vector<float> received;
        int blocks = 0;
        const AudioReblocker::Emit emit = [&](const AudioBuffer& block) {
            ASSERT_EQ(block.frameCount, blockFrames);
            ASSERT_EQ(block.format, stereo);
            received.insert(received.end(), block.samples.begin(), block.samples.end());
            ++blocks;
        };
        std::vector<float> sent;
        float next = 0;
        for (int fragment = 0; fragment < 200; ++fragment) {
            const size_t frames = std::uniform_int_distribution<size_t>(0, 9000)(random);
            std::vector<float> samples(frames * 2);
            // Numbering the samples in a running count makes any loss, repeat or reordering break
            // the comparison below.
            for (float& sample : samples) sample = next++;
            sent.insert(sent.end(), samples.begin(), samples.end());
            reblocker.push(samples.data(), frames, emit);
        }
        // Only whole blocks come out; for example, 5000 frames in blocks of 2048 give 2 blocks,
        // which is 4096 frames or 8192 samples, and the remaining 904 frames stay buffered.
        const size_t whole = (sent.size() / 2 / size_t(blockFrames)) * size_t(blockFrames) * 2;
        ASSERT_EQ(received.size(), whole) << blockFrames;
        EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin())) << blockFrames;
        EXPECT_EQ(reblocker.bufferedFrames(), int(sent.size() / 2 - whole / 2));
    }
}

TEST(AudioReblocker, SilenceKeepsTheTimelineAndClearDropsAPartBlock) {
    AudioReblocker reblocker({16000, 1}, 4);
    std::vector<std::vector<float>> blocks;
    const AudioReblocker::Emit emit = [&](const AudioBuffer& block) { blocks.push_back(block.samples); };
    const float samples[] = {1, 2, 3};
    // Three frames, then two of silence, make five: the first block is 1,2,3,0, and the one
    // silence frame left over starts the second block 0,1,2,3 once three more frames arrive.
    reblocker.push(samples, 3, emit);
    reblocker.pushSilence(2, emit);
    reblocker.push(samples, 3, emit);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (std::vector<float>{1, 2, 3, 0}));
    EXPECT_EQ(blocks[1], (std::vector<float>{0, 1, 2, 3}));
    reblocker.push(samples, 2, emit);
    // Clear drops the two buffered frames, so the next three frames leave no block complete: no
    // third block, and exactly 3 frames buffered.
    reblocker.clear();
    reblocker.push(samples, 3, emit);
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(reblocker.bufferedFrames(), 3);
}

// The end of a capture: the partly filled block goes out as a shorter last block, once.
TEST(AudioReblocker, FlushHandsOutThePartBlockAsAShorterLastOne) {
    AudioReblocker reblocker({16000, 2}, 4);
    std::vector<AudioBuffer> blocks;
    const AudioReblocker::Emit emit = [&](const AudioBuffer& block) { blocks.push_back(block); };
    const float samples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Six stereo frames against blocks of four: frames 1 to 4 (samples 1 to 8) go out at once, and
    // the two left over (samples 9 to 12) go out with the first flush; the second flush has
    // nothing to send.
    reblocker.push(samples, 6, emit);
    reblocker.flush(emit);
    reblocker.flush(emit);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].frameCount, 2);
    EXPECT_EQ(blocks[1].format, (AudioFormat{16000, 2}));
    EXPECT_EQ(blocks[1].samples, (std::vector<float>{9, 10, 11, 12}));
    EXPECT_EQ(reblocker.bufferedFrames(), 0);
}

}  // namespace
