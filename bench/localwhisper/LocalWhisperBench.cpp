// Local Whisper client benchmarks on random-weight models of the real base size, 4 threads.
//
//   overhead: a 30 s recording through LocalWhisperClient::transcribe (file reading, speech
//             evidence, hand-offs to the model thread, text assembly) against the engine's
//             own transcribe of the same samples with the same options, taking turns in the
//             same run; target: ratio <= 1.03
//   cancel:   from "Cancel Active Transcription" (cancelPreparation) to the model thread
//             idle, during a decode, against one decoder step measured in the same run;
//             target: at most one step
#include "WhisperTestModel.h"

#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperDecodingSettings.h"
#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperDecoder.h"
#include "engines/local/whisper/WhisperEncoder.h"
#include "engines/local/whisper/WhisperModelFile.h"
#include "platform/Defaults.h"
#include "settings/AppDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <sndfile.h>
#include <mutex>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
// Measures the local Whisper client in two passes and prints one summary line for each. `overhead`
// writes a base-sized model with a scripted decoder and a 30 s WAV into a temporary folder. It
// then alternates client transcriptions of the file with direct engine transcriptions of the same
// samples and compares the medians. `cancelLatency` wraps a random-weight engine in
// PollTimingEngine, which timestamps every cancellation poll, cancels mid-decode at a random
// moment, and relates the cancel-to-idle time to the decoder step the cancel fell in. `main` sets
// up a private home and a registered defaults store first, then runs `overhead` before
// `cancelLatency`.
constexpr int kThreads = 4;
constexpr int kEot = 50257;
constexpr int kTimestamp0 = 50364;

// Wall time since `since` on the steady clock, in seconds.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
// Takes a copy so the caller's order is kept; for an even count it returns the upper middle, e.g.
// 8 latencies give index 4; an empty vector has no valid index.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Base size on both the audio and text sides: 512-wide states, 8 heads and 6 layers; other spec
// fields keep their defaults.
WhisperTestModelSpec baseSpec() {
    WhisperTestModelSpec spec;
    spec.audioState = spec.textState = 512;
    spec.audioHeads = spec.textHeads = 8;
    spec.audioLayers = spec.textLayers = 6;
    return spec;
}

// Speech-like: a loud tone in hiss, 30 s.
std::vector<float> recording() {
    // Fixed seed, so every run writes identical audio.
    std::mt19937 random(5);
    std::normal_distribution<float> hiss(0.0f, 0.01f);
    std::vector<float> samples(30 * 16000);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Seconds follow a loud, loud, quiet pattern, e.g. sample 40000 is in second 2 and gets
        // hiss only; 30 s gives 20 loud seconds.
        const bool loud = (i / 16000) % 3 != 2;
        // A 180 Hz tone at amplitude 0.3 over Gaussian hiss with standard deviation 0.01.
        samples[i] = hiss(random) + (loud ? 0.3f * float(std::sin(2 * M_PI * 180 * double(i) / 16000)) : 0.0f);
    }
    return samples;
}

QString writeWav(const QString& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    // Mono 32-bit float WAV at 16 kHz, matching the sample vector written below.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return path;
}

std::shared_ptr<LocalWhisperEngine> load(const QString& path) {
    // Any load error ends the process with its description, so callers always get an engine.
    auto engine = LocalWhisperEngines::fromModelFile(path, {}, kThreads);
    if (!engine) qFatal("%s", qPrintable(engine.error().description));
    return *engine;
}

LocalWhisperClient::Result runClient(LocalWhisperClient& client, const QString& wav) {
    std::optional<LocalWhisperClient::Result> result;
    // Blocks by polling until the callback has stored a result, for up to ten minutes, then
    // returns that result.
    client.transcribe(wav, false, {}, false, true, true, [&](const auto& r) { result = r; });
    TestEnvironment::waitUntil([&] { return result.has_value(); }, std::chrono::minutes(10));
    return *result;
}

void overhead(const QString& folder) {
    // A decoder scripted to 40 distinct words, so every window decodes the same short text.
    WhisperTestModel model(baseSpec());
    // Position 2 gets kTimestamp0 and positions 3 to 42 get token ids 1000, 1007, …, 1273 (i = 39
    // gives 1000 + 273); a later timestamp at 43 and kEot at 44 close the window.
    std::map<int, int> script{{2, kTimestamp0}};
    for (int i = 0; i < 40; ++i) script[3 + i] = 1000 + 7 * i;
    script[43] = kTimestamp0 + 500;
    script[44] = kEot;
    model.scriptDecoder(script);
    const QString path = folder + QStringLiteral("/scripted-base.bin");
    model.write(path, true);
    const auto engine = load(path);
    // The factory ignores the request and always hands back the same engine, so the client and the
    // direct calls run one model.
    LocalWhisperClient client([engine](const LocalWhisperEngineRequest&) { return WhisperExpected(engine); });
    const std::vector<float> samples = recording();
    const QString wav = writeWav(folder + QStringLiteral("/speech.wav"), samples);
    // Options come from the current decoding settings through the client's own helper and are
    // passed to the direct engine calls.
    const WhisperDecodingOptions options =
        LocalWhisperClient::decodingOptions(LocalWhisperDecodingSettings::current(), false, true);

    // This untimed first run is discarded.
    runClient(client, wav);  // loads the engine into the client, warms caches
    std::vector<double> clientTimes, engineTimes;
    // Client and engine take turns within each round, so changes in machine load during the run
    // fall on both series.
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        const auto result = runClient(client, wav);
        clientTimes.push_back(seconds(start));
        if (!std::holds_alternative<LocalWhisperTranscription>(result)) qFatal("the client failed");
        start = Clock::now();
        const auto direct = engine->transcribe(samples, options, {});
        engineTimes.push_back(seconds(start));
        if (!direct) qFatal("the engine failed");
    }
    // Ratio of medians, e.g. client 3.09 s over engine 3.00 s gives 1.03, just at the target.
    const double c = median(clientTimes), e = median(engineTimes);
    std::printf("overhead/base_30s  client %.3f s  engine %.3f s  ratio %.4f  (target <= 1.03)\n", c, e, c / e);
}

// The engine, with the times at which it polled for cancellation: the decoder polls once
// per step, so the gaps between polls are the decoder steps as they really run.
class PollTimingEngine final : public LocalWhisperEngine {
public:
    // Every engine call is forwarded to the wrapped engine; only `transcribe` adds timing.
    explicit PollTimingEngine(std::shared_ptr<LocalWhisperEngine> engine) : m_engine(std::move(engine)) {}
    std::optional<int> firstSpecialToken() const override { return m_engine->firstSpecialToken(); }
    std::vector<int> encode(const QString& text) const override { return m_engine->encode(text); }
    QStringList supportedLanguageCodes() const override { return m_engine->supportedLanguageCodes(); }
    // The cancellation callback is wrapped so each poll appends its time under the mutex before
    // asking the real callback.
    WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                                           const std::function<bool()>& isCancelled) const override {
        return m_engine->transcribe(samples, options, [this, isCancelled] {
            std::lock_guard lock(mutex);
            polls.push_back(Clock::now());
            return isCancelled();
        });
    }
    // Shared by the decoding thread, which appends, and the benchmark thread, which clears and
    // reads; both fields are mutable because `transcribe` is const.
    mutable std::mutex mutex;
    mutable std::vector<Clock::time_point> polls;

private:
    std::shared_ptr<LocalWhisperEngine> m_engine;
};

void cancelLatency(const QString& folder) {
    const QString path = folder + QStringLiteral("/random-base.bin");
    // Random weights with no script.
    WhisperTestModel(baseSpec()).write(path, true);
    auto timing = std::make_shared<PollTimingEngine>(load(path));
    // Converts to the base pointer type the client expects.
    LocalWhisperClient client([timing](const LocalWhisperEngineRequest&) {
        return WhisperExpected(std::shared_ptr<LocalWhisperEngine>(timing));
    });
    const QString wav = writeWav(folder + QStringLiteral("/speech-long.wav"), recording());
    std::vector<double> latencies, stepsAtCancel, untilPoll, exits, allSteps;
    std::mt19937 random(9);
    for (int round = 0; round < 8; ++round) {
        {
            // Cleared each round, so poll indices below refer to this round only.
            std::lock_guard lock(timing->mutex);
            timing->polls.clear();
        }
        client.transcribe(wav, false, {}, false, true, true, [](const auto&) {});
        // Into the decode: once the decoder has polled for a while.
        TestEnvironment::waitUntil([&] {
            std::lock_guard lock(timing->mutex);
            // More than 20 polls means the decoder has been stepping for a while.
            return timing->polls.size() > 20;
        }, std::chrono::minutes(2));
        // A random 0–400 ms pause, so the cancel lands at varied points within a step.
        TestEnvironment::spin(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        // If the thread is already idle there is no decode left to cancel, and the round would
        // measure nothing.
        if (client.isModelThreadIdle()) qFatal("the decode ended before the cancel");
        const auto cancelAt = Clock::now();
        client.cancelPreparation();
        while (!client.isModelThreadIdle()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        const auto idleAt = Clock::now();
        latencies.push_back(std::chrono::duration<double>(idleAt - cancelAt).count());
        std::lock_guard lock(timing->mutex);
        const auto& p = timing->polls;
        // The first poll at or after the cancel ends the step it landed in. E.g. polls at 100 and
        // 130 ms and a cancel at 112 ms give a step of 30 ms and 18 ms until the poll; the exit
        // time is idle minus 130 ms.
        const auto next = std::find_if(p.begin(), p.end(), [&](auto t) { return t >= cancelAt; });
        if (next == p.end() || next == p.begin()) qFatal("no poll around the cancel");
        stepsAtCancel.push_back(std::chrono::duration<double>(*next - *(next - 1)).count());
        untilPoll.push_back(std::chrono::duration<double>(*next - cancelAt).count());
        exits.push_back(std::chrono::duration<double>(idleAt - *next).count());
        // Collects gaps from poll 11 onward that end before the cancel, leaving out the first
        // polls of the decode.
        for (size_t i = 11; i + 1 < p.size() && p[i + 1] < cancelAt; ++i) allSteps.push_back(std::chrono::duration<double>(p[i + 1] - p[i]).count());
    }
    double worstRatio = 0;
    // E.g. 35 ms from cancel to idle in a 30 ms step gives 1.17, above the target of 1.
    for (size_t i = 0; i < latencies.size(); ++i) worstRatio = std::max(worstRatio, latencies[i] / stepsAtCancel[i]);
    std::printf("cancel/base  cancel->idle median %.1f ms (max %.1f)  decoder step median %.1f ms  cancel->next poll median %.1f ms  "
                "poll->idle median %.2f ms  worst (cancel->idle)/(step it landed in) %.2f  (target <= 1)\n",
                1000 * median(latencies), 1000 * *std::max_element(latencies.begin(), latencies.end()), 1000 * median(allSteps),
                1000 * median(untilPoll), 1000 * median(exits), worstRatio);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The private home and the model folder are temporary directories, removed when `main`
    // returns.
    QTemporaryDir home;
    TestEnvironment::usePrivateHome(home.path());
    Defaults store;
    // The store is a local of `main`, so it stays installed through both benchmarks.
    Defaults::setStandardForTesting(&store);
    registerAppDefaults();
    QTemporaryDir folder;
    overhead(folder.path());
    cancelLatency(folder.path());
    return 0;
}
