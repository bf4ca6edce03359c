// Decoding end to end through WhisperEngine: models whose decoder follows a script (so the
// expected segments are known), and random models for determinism and bad input.
#include "WhisperTestModel.h"

#include "engines/local/whisper/WhisperEngine.h"
#include "support/PeakMemory.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace {
constexpr int kSot = 50258;
constexpr int kTimestamp0 = 50364;
constexpr int kEot = 50257;
constexpr int kHello = 2425;  // " Hello"
constexpr int kWorld = 1002;  // " world"
constexpr int kThe = 264;     // " the"
// Timestamp token for a time in 0.02 s steps, rounded to the nearest step. For example, at(2.5) =
// 50364 + 125 and at(1) = 50364 + 50.
int at(double seconds) { return kTimestamp0 + int(std::lround(seconds / 0.02)); }

// Stores the model as f16 and loads it with two threads. On failure it records a test failure and
// returns null, so callers ASSERT_TRUE on the result.
std::unique_ptr<WhisperEngine> engineFor(WhisperTestModel& model, QTemporaryDir& dir, const QString& name = QStringLiteral("m.bin")) {
    const QString path = dir.filePath(name);
    model.write(path, true);
    WhisperEngineParams params;
    params.modelPath = path;
    params.threads = 2;
    auto engine = WhisperEngine::create(params);
    EXPECT_TRUE(engine) << engine.error().description.toStdString();
    return engine ? std::move(*engine) : nullptr;
}

// A text state of 64 leaves 32 scriptable positions, since scriptDecoder gives directions only to
// p < textState / 2. The small encoder keeps each run fast.
WhisperTestModelSpec smallSpec() {
    WhisperTestModelSpec spec;
    spec.audioState = 32;
    spec.audioHeads = 2;
    spec.audioLayers = 1;
    spec.textState = 64;
    spec.textHeads = 2;
    spec.textLayers = 1;
    return spec;
}

// A model that always answers with `script`, token i at position `first` + i.
std::unique_ptr<WhisperEngine> scriptedEngine(QTemporaryDir& dir, const std::vector<int>& script, std::map<int, int> extra = {},
                                              int first = 2) {
    WhisperTestModel model(smallSpec());
    // Script entries overwrite any `extra` entry at the same position. With start, language and
    // task at positions 0 to 2, the default first = 2 makes script[0] the prediction read after
    // the task token.
    for (size_t i = 0; i < script.size(); ++i) extra[first + int(i)] = script[i];
    model.scriptDecoder(extra);
    return engineFor(model, dir);
}

// The same seed gives the same samples, so repeated calls feed identical audio. The length is
// seconds times 16000 samples.
std::vector<float> noise(double seconds, float level, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, level);
    std::vector<float> samples(size_t(seconds * 16000));
    for (float& s : samples) s = normal(random);
    return samples;
}

struct Expected {
    double start;
    double end;
    QString text;
};

// Segment times must match within 1e-4 s and texts exactly.
void expectSegments(const WhisperResult& result, const std::vector<Expected>& expected) {
    ASSERT_EQ(result.segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(result.segments[i].start, expected[i].start, 1e-4);
        EXPECT_NEAR(result.segments[i].end, expected[i].end, 1e-4);
        EXPECT_EQ(result.segments[i].text, expected[i].text);
    }
}

}  // namespace

TEST(WhisperTranscribeTest, SegmentsFollowTheTimestampPairs) {
    QTemporaryDir dir;
    // The repeated at(1) closes the first segment and opens the second, which closes at 2.5 s
    // before the end token.
    auto engine = scriptedEngine(dir, {at(0), kHello, kWorld, at(1), at(1), kThe, at(2.5), kEot});
    ASSERT_TRUE(engine);
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    options.wordTimestamps = true;
    const auto results = engine->transcribe(noise(5, 0.1f), options);
    ASSERT_TRUE(results) << results.error().description.toStdString();
    ASSERT_EQ(results->size(), 1u);
    const WhisperResult& result = results->front();
    expectSegments(result, {{0.0, 1.0, QStringLiteral(" Hello world")}, {1.0, 2.5, QStringLiteral(" the")}});
    EXPECT_EQ(result.text, QStringLiteral(" Hello world the"));
    EXPECT_EQ(result.language, QStringLiteral("en"));
    EXPECT_EQ(result.segments[0].temperature, 0.0f);
    // Scripted tokens dominate their logits, so the mean log probability stays close to 0.
    EXPECT_GT(result.segments[0].avgLogProb, -0.1f);

    // Word times share the segment by word length; a confident model gives probabilities near 1.
    ASSERT_TRUE(result.segments[0].words);
    const auto& words = *result.segments[0].words;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, QStringLiteral(" Hello"));
    EXPECT_NEAR(words[0].start, 0.0, 1e-4);
    // " Hello" and " world" have six characters each, so the 1 s segment splits evenly at 0.5 s.
    EXPECT_NEAR(words[0].end, 0.5, 1e-4);
    EXPECT_NEAR(words[1].start, 0.5, 1e-4);
    EXPECT_NEAR(words[1].end, 1.0, 1e-4);
    EXPECT_GT(words[0].probability, 0.99f);

    options.wordTimestamps = false;
    const auto plain = engine->transcribe(noise(5, 0.1f), options);
    EXPECT_FALSE(plain->front().segments[0].words.has_value());
}

TEST(WhisperTranscribeTest, LongAudioMovesFromWindowToWindow) {
    QTemporaryDir dir;
    // A segment that closes, then one cut off by the end of the window: the next window starts
    // at the last closed timestamp.
    auto engine = scriptedEngine(dir, {at(0), kHello, at(5), at(5), kWorld, kEot});
    ASSERT_TRUE(engine);
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    const auto results = engine->transcribe(noise(12, 0.1f), options);
    ASSERT_TRUE(results);
    // The last window holds 2 s of audio: its segment is clipped to the end of the audio.
    expectSegments(results->front(), {{0, 5, QStringLiteral(" Hello")}, {5, 10, QStringLiteral(" Hello")}, {10, 12, QStringLiteral(" Hello")}});
    // Seek counts 10 ms mel frames, so the second window's start at 5 s is 500.
    EXPECT_EQ(results->front().segments[1].seek, 500);

    // Segments ending with a single timestamp consume the whole window; clipping shortens
    // windows that more audio follows.
    QTemporaryDir other;
    auto whole = scriptedEngine(other, {at(0), kHello, at(5), kEot});
    options.windowClipTime = 0;
    auto unclipped = whole->transcribe(noise(45, 0.1f), options);
    // A lone closing timestamp ends the window at its full 30 s, so 45 s of audio yields windows
    // at 0 and 30 s.
    expectSegments(unclipped->front(), {{0, 5, QStringLiteral(" Hello")}, {30, 35, QStringLiteral(" Hello")}});
    options.windowClipTime = 2.0f;
    auto clipped = whole->transcribe(noise(45, 0.1f), options);
    // With a 2 s clip, the second window starts at 30 - 2 = 28 s, so its segment runs from 28 to
    // 33 s.
    expectSegments(clipped->front(), {{0, 5, QStringLiteral(" Hello")}, {28, 33, QStringLiteral(" Hello")}});
}

TEST(WhisperTranscribeTest, LanguageDetectionTaskAndNoSpeech) {
    QTemporaryDir dir;
    const std::vector<int> script = {at(0), kHello, at(1), kEot};
    // Position 0 (start of transcript) makes German the most likely language and "no speech" likely.
    auto engine = scriptedEngine(dir, script, {{0, 50261}});
    ASSERT_TRUE(engine);
    const auto detected = engine->transcribe(noise(3, 0.1f));
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->front().language, QStringLiteral("de"));
    EXPECT_EQ(detected->front().text, QStringLiteral(" Hello"));

    WhisperDecodingOptions translate;
    translate.task = WhisperDecodingOptions::Task::translate;
    translate.language = QStringLiteral("fr");
    const auto translated = engine->transcribe(noise(3, 0.1f), translate);
    // A forced language is reported as given, even though the script puts German at position 0.
    EXPECT_EQ(translated->front().language, QStringLiteral("fr"));
    EXPECT_EQ(engine->supportedLanguageCodes().size(), 99);

    QTemporaryDir silentDir;
    // Placing the no-speech token at position 0 makes the no-speech probability high.
    auto silent = scriptedEngine(silentDir, script, {{0, 50362}});
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    const auto confident = silent->transcribe(noise(3, 0.1f), options);
    // Likely silence, but the text is confident: kept (both checks must fail to skip).
    ASSERT_EQ(confident->front().segments.size(), 1u);
    EXPECT_GT(confident->front().segments[0].noSpeechProb, 0.9f);
    // Without the confidence check, high no-speech probability alone drops the segment.
    options.logProbThreshold.reset();
    EXPECT_TRUE(silent->transcribe(noise(3, 0.1f), options)->front().segments.empty());
    // With both checks gone, the segment is kept again.
    options.noSpeechThreshold.reset();
    EXPECT_EQ(silent->transcribe(noise(3, 0.1f), options)->front().segments.size(), 1u);
}

TEST(WhisperTranscribeTest, RepetitiveOutputFallsBackToHigherTemperatures) {
    QTemporaryDir dir;
    std::vector<int> script = {at(0)};
    // Twenty-four repeats of " the" compress well, pushing the compression ratio above the 2.4
    // threshold.
    for (int i = 0; i < 24; ++i) script.push_back(kThe);
    script.push_back(kEot);
    auto engine = scriptedEngine(dir, script);
    ASSERT_TRUE(engine);
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    const auto retried = engine->transcribe(noise(3, 0.1f), options);
    ASSERT_TRUE(retried);
    ASSERT_FALSE(retried->front().segments.empty());
    const auto& segment = retried->front().segments[0];
    EXPECT_GT(segment.compressionRatio, 2.4f);
    EXPECT_NEAR(segment.temperature, 1.0f, 1e-5);  // 0 and five steps of 0.2, all repetitive

    options.temperatureFallbackCount = 2;
    // Two fallback steps try 0, 0.2 and 0.4. All are repetitive, so the last, 0.4, is kept.
    EXPECT_NEAR(engine->transcribe(noise(3, 0.1f), options)->front().segments[0].temperature, 0.4f, 1e-5);
    options.compressionRatioThreshold.reset();
    // Without the ratio check, the first attempt at temperature 0 is accepted.
    EXPECT_EQ(engine->transcribe(noise(3, 0.1f), options)->front().segments[0].temperature, 0.0f);
}

TEST(WhisperTranscribeTest, DecodingIsDeterministic) {
    QTemporaryDir dir;
    WhisperTestModel model(smallSpec());
    auto engine = engineFor(model, dir);
    ASSERT_TRUE(engine);
    // Uses unscripted random weights and seeded noise, so the tokens themselves are arbitrary but
    // must be repeated exactly.
    const std::vector<float> audio = noise(4, 0.2f, 9);
    for (float temperature : {0.0f, 0.6f}) {
        SCOPED_TRACE(temperature);
        WhisperDecodingOptions options;
        options.temperature = temperature;
        options.sampleLength = 40;
        options.temperatureFallbackCount = 1;
        // A prompt exercises the previous-text path. At temperature 0.6, identical runs show that
        // sampling is reproduced between calls.
        options.promptTokens = engine->tokenizer().encode(QStringLiteral(" Vellicor, Murmelo"));
        const auto first = engine->transcribe(audio, options);
        const auto second = engine->transcribe(audio, options);
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->front().segments.size(), second->front().segments.size());
        EXPECT_EQ(first->front().text, second->front().text);
        for (size_t i = 0; i < first->front().segments.size(); ++i) {
            EXPECT_EQ(first->front().segments[i].tokens, second->front().segments[i].tokens);
            EXPECT_EQ(first->front().segments[i].start, second->front().segments[i].start);
        }
    }
}

TEST(WhisperTranscribeTest, BadAudioGivesACorrectResultOrAClearError) {
    QTemporaryDir dir;
    auto engine = scriptedEngine(dir, {at(0), kHello, at(0.1), kEot});
    ASSERT_TRUE(engine);
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");

    // Empty input is not an error: it gives one result with no segments and empty text.
    const auto empty = engine->transcribe({}, options);
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_TRUE(empty->front().segments.empty());
    EXPECT_TRUE(empty->front().text.isEmpty());

    // 0.1 s of audio is 1600 samples, and the scripted segment from 0 to 0.1 s fits it exactly.
    const auto short_ = engine->transcribe(noise(0.1, 0.1f), options);
    ASSERT_TRUE(short_);
    expectSegments(short_->front(), {{0, 0.1, QStringLiteral(" Hello")}});

    // Non-finite samples count as silence.
    std::vector<float> broken = noise(2, 0.1f);
    std::vector<float> repaired = broken;
    // Every seventh sample is broken, infinity at even indices and NaN at odd ones, and the
    // repaired copy holds zeros there.
    for (size_t i = 0; i < broken.size(); i += 7) {
        broken[i] = i % 2 ? NAN : INFINITY;
        repaired[i] = 0;
    }
    const auto withNan = engine->transcribe(broken, options);
    ASSERT_TRUE(withNan);
    EXPECT_EQ(withNan->front().text, engine->transcribe(repaired, options)->front().text);

    // Cancelling stops between windows and says so.
    bool cancel = false;
    WhisperTranscribeCallbacks callbacks;
    // The first progress report requests cancellation. 70 s spans several 30 s windows, so at
    // least one window boundary remains where the check can stop the run.
    callbacks.progress = [&](double) { cancel = true; };
    callbacks.isCancelled = [&] { return cancel; };
    const auto cancelled = engine->transcribe(noise(70, 0.1f), options, callbacks);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, WhisperError::Code::cancelled);
}

TEST(WhisperTranscribeTest, HoursOfSilenceStayInBoundedMemory) {
    QTemporaryDir dir;
    // A model that closes every window at once, so the run measures the window loop.
    auto engine = scriptedEngine(dir, {at(0), kEot});
    ASSERT_TRUE(engine);
    // Two hours at 16 kHz is 115,200,000 float samples held in the input vector.
    const std::vector<float> silence(size_t(2 * 3600) * 16000, 0.0f);
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");

    options.chunking = WhisperDecodingOptions::Chunking::voiceActivity;
    const auto chunked = engine->transcribe(silence, options);
    ASSERT_TRUE(chunked);
    EXPECT_TRUE(chunked->empty());  // nothing voiced: nothing decoded

    options.chunking = WhisperDecodingOptions::Chunking::none;
    // The growth of the peak resident size over the resident size before the run bounds the memory
    // the window loop adds.
    ASSERT_TRUE(PeakMemory::reset());
    const long before = PeakMemory::statusKilobytes("VmRSS");
    double lastProgress = 0;
    WhisperTranscribeCallbacks callbacks;
    callbacks.progress = [&](double fraction) { lastProgress = fraction; };
    const auto whole = engine->transcribe(silence, options, callbacks);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->front().segments.empty());
    // Progress must reach exactly 1.0 even though no window produced a segment.
    EXPECT_EQ(lastProgress, 1.0);
    EXPECT_LT(PeakMemory::statusKilobytes("VmHWM") - before, 100 * 1024);  // one window's worth, not the input's (450 MB)
}

TEST(WhisperTranscribeTest, VoiceActivityChunksDecodeOnlyTheVoicedParts) {
    QTemporaryDir dir;
    auto engine = scriptedEngine(dir, {at(0), kHello, at(0.5), kEot});
    ASSERT_TRUE(engine);
    // One minute of silence with 1 s noise bursts at 2 s and 45 s, far enough apart to form two
    // chunks and so two results.
    std::vector<float> audio(size_t(60 * 16000), 0.0f);
    const std::vector<float> burst = noise(1, 0.3f);
    std::copy(burst.begin(), burst.end(), audio.begin() + 2 * 16000);
    std::copy(burst.begin(), burst.end(), audio.begin() + 45 * 16000);
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    options.chunking = WhisperDecodingOptions::Chunking::voiceActivity;
    const auto results = engine->transcribe(audio, options);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    // Times count from the start of the input; each chunk starts shortly before its burst.
    ASSERT_EQ(results->at(0).segments.size(), 1u);
    ASSERT_EQ(results->at(1).segments.size(), 1u);
    EXPECT_GT(results->at(0).segments[0].start, 1.7f);
    EXPECT_LT(results->at(0).segments[0].start, 2.0f);
    EXPECT_GT(results->at(1).segments[0].start, 44.7f);
    EXPECT_LT(results->at(1).segments[0].start, 45.0f);
    // The scripted segment from 0 to 0.5 s keeps its length after being shifted to the chunk's
    // place in the input.
    EXPECT_NEAR(results->at(1).segments[0].end - results->at(1).segments[0].start, 0.5, 1e-4);
}
