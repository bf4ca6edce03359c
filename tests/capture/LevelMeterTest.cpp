/*
 * Checks the level meter's pure functions: measuring a buffer's level and peak, rejecting buffers
 * without usable audio, and the smoothing that makes the displayed volume and peak rise fast and
 * fall slowly.
 */
#include "capture/LevelMeter.h"
#include "fakes/FakeAudioEngine.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// A 1 kHz tone at 48 kHz repeats every 48 frames, so the 4800 default frames hold exactly 100
// cycles and the RMS is close to amplitude/√2.
AudioBuffer sine(float amplitude, int frames = 4800, int channels = 1) {
    AudioBuffer buffer;
    buffer.format = {48000, channels};
    buffer.frameCount = frames;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.samples.push_back(amplitude * float(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)));
    return buffer;
}

struct LevelCase {
    const char* name;
    AudioBuffer buffer;
    float level;
    float peak;
};

TEST(LevelMeter, LevelsOfBuffers) {
    // The expected levels fit a linear map of -60..0 dB onto 0..1. A sine of 0.1 has RMS ≈ 0.0707,
    // about -23 dB, which maps to (60 - 23)/60 ≈ 0.616; 0.0005 is about -66 dB and gives 0. The
    // level is capped at 1, but the peak is not (1.5).
    const LevelCase cases[] = {
        {"silence", makeBuffer(2048, 0.0f), 0.0f, 0.0f},
        {"full scale", makeBuffer(2048, 1.0f), 1.0f, 1.0f},
        {"full scale, negative, stereo", makeBuffer(2048, -1.0f, {48000, 2}), 1.0f, 1.0f},
        {"sine of 0.1 (about -23 dB)", sine(0.1f), 0.616f, 0.1f},
        {"rms 0.0005 is below -60 dB", makeBuffer(2048, 0.0005f), 0.0f, 0.0005f},
        {"rms below the threshold", makeBuffer(2048, 0.0000005f), 0.0f, 0.0000005f},
        {"beyond full scale", makeBuffer(2048, 1.5f), 1.0f, 1.5f},
    };
    for (const LevelCase& c : cases) {
        const std::optional<LevelMeter::Levels> levels = LevelMeter::measure(c.buffer);
        ASSERT_TRUE(levels) << c.name;
        EXPECT_NEAR(levels->level, c.level, 0.001f) << c.name;
        EXPECT_FLOAT_EQ(levels->peak, c.peak) << c.name;
    }
}

TEST(LevelMeter, BuffersWithoutAudioGiveNothing) {
    // Zero frames, or fewer samples than frames times channels, give no levels rather than a zero
    // level.
    EXPECT_FALSE(LevelMeter::measure(makeBuffer(0)));
    AudioBuffer missingSamples = makeBuffer(2048);
    missingSamples.samples.resize(100);
    EXPECT_FALSE(LevelMeter::measure(missingSamples));
}

TEST(LevelMeter, FastAttackSlowRelease) {
    // From 0 toward 1 the volume jumps to 0.72 in one step, but from 1 toward 0 it only falls to
    // 0.78; equal values stay put.
    EXPECT_FLOAT_EQ(LevelMeter::smoothedVolume(0.0f, 1.0f), 0.72f);
    EXPECT_FLOAT_EQ(LevelMeter::smoothedVolume(1.0f, 0.0f), 0.78f);
    EXPECT_FLOAT_EQ(LevelMeter::smoothedVolume(0.5f, 0.5f), 0.5f);
    // The peak rises to 0.9 in one step and falls only to 0.88.
    EXPECT_FLOAT_EQ(LevelMeter::smoothedPeak(0.0f, 1.0f), 0.9f);
    EXPECT_FLOAT_EQ(LevelMeter::smoothedPeak(1.0f, 0.0f), 0.88f);
}

}  // namespace
