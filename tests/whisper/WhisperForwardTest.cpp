// The engine's forward pass against the plain reference implementation, on small random
// models of the real architecture written in the real file format.
#include "WhisperReference.h"
#include "WhisperTestModel.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperDecoder.h"
#include "engines/local/whisper/WhisperEncoder.h"
#include "engines/local/whisper/WhisperMel.h"
#include "engines/local/whisper/WhisperModelFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace {
// The largest absolute difference divided by the largest absolute expected value: differences of
// 0.001 against values up to 10 give 1e-4.
template <typename A, typename B>
double relativeError(const A& actual, const B& expected) {
    double difference = 0, scale = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference = std::max(difference, std::abs(double(actual[i]) - double(expected[i])));
        scale = std::max(scale, std::abs(double(expected[i])));
    }
    return difference / scale;
}

// Values are laid out frame by frame, 80 mel bins each; a fixed seed makes every run the same.
std::vector<float> randomMel(int frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    std::vector<float> mel(size_t(frames) * 80);
    for (float& v : mel) v = value(random);
    return mel;
}

// The parameter chooses f16 (true) or f32 (false) weight storage in the written model file.
class WhisperForwardTest : public ::testing::TestWithParam<bool> {};
}  // namespace

TEST_P(WhisperForwardTest, EncoderOutputAndDecoderLogitsMatchTheReference) {
    const bool f16 = GetParam();
    QTemporaryDir dir;
    WhisperTestModelSpec spec;
    // Each storage type gets its own random weights.
    spec.seed = f16 ? 7 : 3;
    WhisperTestModel testModel(spec);
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    testModel.write(path, f16);

    auto model = WhisperModelFile::read(path);
    ASSERT_TRUE(model) << model.error().description.toStdString();
    WhisperCompute::setThreadCount(3);

    // The reference encoder computes in double, so 1e-4 relative error allows for float rounding
    // and f16 weights.
    const std::vector<float> mel = randomMel(2 * spec.audioCtx, 11);
    WhisperEncoder encoder(*model);
    const std::vector<float> encoded = encoder.encode(mel);
    const std::vector<double> expectedAudio = WhisperReference::encode(testModel, mel);
    ASSERT_EQ(encoded.size(), expectedAudio.size());
    EXPECT_LT(relativeError(encoded, expectedAudio), 1e-4);
    // Encoding another input first and then the first again must give identical output, which
    // shows that the kept buffers carry no state between calls.
    EXPECT_EQ(encoder.encode(randomMel(2 * spec.audioCtx, 12)).size(), encoded.size());
    EXPECT_EQ(encoder.encode(mel), encoded);  // the kept buffers carry nothing over

    // A prompt fed at once, then single tokens through the key/value cache.
    const std::vector<int> tokens = {50258, 50259, 50359, 50364, 2425, 11, 220, 50414, 50257};
    const std::vector<double> expected = WhisperReference::decode(testModel, expectedAudio, tokens);
    WhisperDecoder decoder(*model);
    decoder.setAudio(encoded);
    const int vocabulary = spec.vocabularySize;
    std::vector<float> logits;
    // The three prompt tokens go in as one batch; the result holds one hidden row of textState
    // floats per token.
    const std::vector<float> prompt = decoder.append({tokens.begin(), tokens.begin() + 3});
    // Row r of the prompt is compared with the reference's logits row r, which starts at r times
    // vocabulary.
    for (int row = 0; row < 3; ++row) {
        decoder.logits(prompt.data() + row * spec.textState, logits);
        EXPECT_LT(relativeError(logits, std::vector<double>(expected.begin() + row * vocabulary,
                                                            expected.begin() + (row + 1) * vocabulary)),
                  1e-4)
            << "prompt row " << row;
    }
    // From token 3 on, each token is fed alone, so these logits come from the key/value cache of
    // the earlier tokens.
    for (size_t i = 3; i < tokens.size(); ++i) {
        const std::vector<float> hidden = decoder.append({tokens[i]});
        decoder.logits(hidden.data(), logits);
        EXPECT_LT(relativeError(logits, std::vector<double>(expected.begin() + long(i) * vocabulary,
                                                            expected.begin() + long(i + 1) * vocabulary)),
                  1e-4)
            << "step " << i;
    }
    // Rewinding the cache and feeding the same tokens again gives the same logits.
    decoder.truncate(3);
    // After truncate(3) the cache holds only the prompt, so token 3 must give the reference's row
    // 3 again.
    const std::vector<float> again = decoder.append({tokens[3]});
    decoder.logits(again.data(), logits);
    EXPECT_LT(relativeError(logits, std::vector<double>(expected.begin() + 3 * vocabulary, expected.begin() + 4 * vocabulary)),
              1e-4);
}

// The name function turns the parameter into test names ending in f32 and f16.
INSTANTIATE_TEST_SUITE_P(StorageTypes, WhisperForwardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "f16" : "f32"; });

TEST(WhisperMelTest, MatchesADirectFourierTransform) {
    WhisperTestModel testModel;
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) {
        // A tone rising from 200 Hz plus normal noise of standard deviation 0.05, so many mel bins
        // carry energy.
        samples[i] = 0.3f * float(std::sin(2 * M_PI * (200.0 + 2000.0 * double(i) / 16000.0) * double(i) / 16000.0)) + noise(random);
    }
    const WhisperMel mel(testModel.melFilters(), 80);
    // One second of audio at 16 kHz fills 100 frames, with 160 samples per frame.
    const std::vector<float> window = mel.window(samples.data(), samples.size(), 0, 100);
    const std::vector<double> expected = WhisperReference::logMel(samples, testModel.melFilters(), 0, 100);
    // The first 8000 values are the 100 frames of 80 bins that hold audio.
    EXPECT_LT(relativeError(std::vector<float>(window.begin(), window.begin() + 8000), expected), 1e-4);
    // Frames past the audio of the window are zero, as the models were trained.
    EXPECT_EQ(window[size_t(100 * 80)], 0.0f);
    EXPECT_EQ(window.back(), 0.0f);
}

TEST(WhisperMelTest, ASineTonePeaksInTheMelBinOfItsFrequency) {
    WhisperTestModel testModel;
    const auto& filters = testModel.melFilters();
    const WhisperMel mel(filters, 80);
    // Three tones spread over the mel scale, each checked on its own.
    for (double frequency : {440.0, 1000.0, 3000.0}) {
        std::vector<float> samples(32000);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(2 * M_PI * frequency * double(i) / 16000.0));
        const std::vector<float> window = mel.window(samples.data(), samples.size(), 0, 200);
        // The filter with the largest weight at the tone's FFT bin.
        const int fftBin = int(std::lround(frequency / 40.0));
        int expectedBin = 0;
        for (int m = 1; m < 80; ++m) {
            if (filters[size_t(m * 201 + fftBin)] > filters[size_t(expectedBin * 201 + fftBin)]) expectedBin = m;
        }
        // Frame 100 of 200 lies in the middle of the two seconds, away from the edges of the
        // padded audio.
        const float* frame = window.data() + 100 * 80;
        const int peak = int(std::max_element(frame, frame + 80) - frame);
        EXPECT_EQ(peak, expectedBin) << frequency << " Hz";
    }
}
