// Conversion of captured buffers to the realtime service's 24 kHz mono 16-bit audio.
#include "AudioSimilarity.h"

#include "engines/cloud/OpenAILiveTranscriptionClient.h"
#include "engines/cloud/RealtimeAudioConverter.h"

#include <gtest/gtest.h>

namespace {

// Each channel carries the same 0.5-amplitude sine. Its phase continues from startFrame, so
// buffers made with consecutive startFrame values join without a seam.
AudioBuffer sineBuffer(double rate, int channels, int frames, long startFrame, double frequency = 440) {
    AudioBuffer buffer;
    buffer.format = AudioFormat{rate, channels};
    buffer.frameCount = frames;
    buffer.samples.resize(size_t(frames) * size_t(channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            buffer.samples[size_t(f * channels + c)] =
                float(0.5 * std::sin(2 * M_PI * frequency * double(startFrame + f) / rate));
    return buffer;
}

std::vector<float> idealSine(long frames, double frequency = 440) {
    std::vector<float> samples(static_cast<size_t>(frames));
    // The ideal output: the same sine sampled at 24 kHz from frame 0, what a gapless conversion
    // should produce.
    for (long i = 0; i < frames; ++i) samples[size_t(i)] = float(0.5 * std::sin(2 * M_PI * frequency * double(i) / 24000));
    return samples;
}

TEST(RealtimeAudioConverter, CapacityAndDescriptionKeys) {
    // The expected capacities equal frames × 24000 / rate rounded up plus 64: 4096 at 48 kHz gives
    // 2048 + 64 = 2112, and 4410 at 44.1 kHz and 2400 at 24 kHz both give 2400 + 64 = 2464. A rate
    // of 0 gives 0.
    EXPECT_EQ(RealtimeAudioConverter::outputCapacity(48000, 4096), 2112);
    EXPECT_EQ(RealtimeAudioConverter::outputCapacity(44100, 4410), 2464);
    EXPECT_EQ(RealtimeAudioConverter::outputCapacity(24000, 2400), 2464);
    EXPECT_EQ(RealtimeAudioConverter::outputCapacity(0, 2400), 0);
    EXPECT_EQ(RealtimeAudioConverter::sourceDescription(AudioFormat{48000, 1}), QStringLiteral("48000.0-1-1-true"));
    EXPECT_EQ(RealtimeAudioConverter::sourceDescription(AudioFormat{44100, 2}), QStringLiteral("44100.0-2-1-true"));
    EXPECT_EQ(RealtimeAudioConverter::sourceDescription(AudioFormat{22050.5, 1}), QStringLiteral("22050.5-1-1-true"));
}

// One converter streams across buffers: consecutive buffers join into one continuous sine
// (a converter remade or drained per buffer would leave gaps), each buffer stays within
// its capacity, and stereo is mixed to mono.
TEST(RealtimeAudioConverter, StreamsAcrossBuffersWithinCapacity) {
    struct Case {
        double rate;
        int channels;
        int frames;
    } cases[] = {{48000, 1, 4096}, {48000, 2, 4096}, {44100, 1, 4410}, {16000, 1, 1600}, {24000, 1, 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        OpenAILiveTranscriptionClient client;
        QByteArray all;
        const int buffers = 25;
        for (int i = 0; i < buffers; ++i) {
            const std::optional<QByteArray> bytes =
                client.convertForRealtime(sineBuffer(c.rate, c.channels, c.frames, long(i) * c.frames));
            if (!bytes) continue;  // the resampler may hold back the very first block
            // Two bytes per 16-bit sample, so the byte limit is twice the sample capacity.
            EXPECT_LE(bytes->size(), RealtimeAudioConverter::outputCapacity(c.rate, c.frames) * 2);
            all += *bytes;
        }
        // For 48 kHz with 4096-frame buffers this is 0.5 × 4096 × 25 = 51200 frames. The output
        // must exceed 50000, losing at most 1200 samples (50 ms), and stay within 51264.
        const double expectedFrames = 24000.0 / c.rate * c.frames * buffers;
        EXPECT_GT(all.size() / 2, expectedFrames - 1200) << "more than one start-up latency was lost";
        EXPECT_LE(all.size() / 2, expectedFrames + 64);
        const std::vector<float> converted = AudioSimilarity::fromPcm16(all);
        const std::vector<float> ideal = idealSine(long(converted.size()));
        // Compare past the resampler's start-up, where the stream has settled.
        const std::vector<float> settled(converted.begin() + 2400, converted.end());
        const std::vector<float> reference(ideal.begin() + 2400, ideal.end());
        EXPECT_GT(AudioSimilarity::bestCorrelation(reference, settled, 1200), 0.999);
    }
}

TEST(RealtimeAudioConverter, AFormatChangeMakesANewConverterAndBadBuffersAreDropped) {
    OpenAILiveTranscriptionClient client;
    // At 24 kHz mono every buffer must come out at once, none held back.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.convertForRealtime(sineBuffer(24000, 1, 2400, i * 2400)));
    // 48 kHz stereo after 24 kHz mono, then back: each converts at its own ratio.
    QByteArray stereo;
    for (int i = 0; i < 10; ++i) stereo += client.convertForRealtime(sineBuffer(48000, 2, 4800, i * 4800)).value_or(QByteArray());
    // Ten 4800-frame buffers at 48 kHz are one second, about 24000 samples out, give or take 50
    // ms.
    EXPECT_NEAR(double(stereo.size() / 2), 24000.0, 1200);
    // Switching back to 24 kHz must yield exactly the 2400 input frames as 4800 bytes.
    EXPECT_EQ(client.convertForRealtime(sineBuffer(24000, 1, 2400, 0)).value_or(QByteArray()).size(), 4800);

    AudioBuffer shortSamples = sineBuffer(48000, 2, 4096, 0);
    // 100 samples cannot hold 4096 stereo frames, which need 8192.
    shortSamples.samples.resize(100);
    AudioBuffer noRate = sineBuffer(48000, 1, 4096, 0);
    noRate.format.sampleRate = 0;
    AudioBuffer nanRate = sineBuffer(48000, 1, 4096, 0);
    nanRate.format.sampleRate = std::nan("");
    for (const AudioBuffer& bad : {AudioBuffer{}, shortSamples, noRate, nanRate})
        EXPECT_FALSE(client.convertForRealtime(bad).has_value());
    // Out-of-range and non-finite samples are clipped, not wrapped.
    AudioBuffer loud = sineBuffer(24000, 1, 4, 0);
    // 2.0 and -3.0 must become full scale, while NaN and infinity both become silence.
    loud.samples = {2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    const QByteArray clipped = client.convertForRealtime(loud).value_or(QByteArray());
    ASSERT_EQ(clipped.size(), 8);
    const std::vector<float> values = AudioSimilarity::fromPcm16(clipped);
    EXPECT_NEAR(values[0], 1.0f, 0.001f);
    EXPECT_NEAR(values[1], -1.0f, 0.001f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(values[3], 0.0f);
}

}  // namespace
