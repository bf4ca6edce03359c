// Capture benchmarks.
//
//   EngineSteps       the engine's own start, step by step (diagnostic).
//   StartLatency      startRecording() → the first captured frames, on the real sound server
//                     (run inside tools/with-services). Target: ≤ 30 ms.
//   TapBlock          the recording tap's work for one 4096-frame block (file write with its
//                     header update, integrity count, meter, live request, handler) on the
//                     calling thread. Target: ≤ 1 % of the block's duration.
//   TenMinutes        ten minutes of a known signal (every sample numbered) fed through the
//                     recorder in randomly sized fragments, faster than real time, then read
//                     back from the WAV: counts frames dropped, duplicated or altered. Target: 0.
//
// Everything is written into a temporary data folder, never the real one.
#include "capture/AudioRecorder.h"
#include "platform/AudioReblocker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <sndfile.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr AudioFormat kFormat{48000, 2};
constexpr int kBlockFrames = 4096;

// Wraps the real engine to note when its first frames arrive: it taps the real engine in
// 64-frame blocks (1.3 ms) and re-blocks them for the recorder's tap.
class FirstFrameEngine : public AudioEngine {
public:
    explicit FirstFrameEngine(std::shared_ptr<AudioEngine> real) : m_real(std::move(real)) {}
    bool hasInput() override { return m_real->hasInput(); }
    int setInputDevice(const QString& id) override { return m_real->setInputDevice(id); }
    AudioFormat inputFormat() override { return m_real->inputFormat(); }
    AudioFormat outputFormat() override { return m_real->outputFormat(); }
    void installTap(int frames, const AudioFormat& format, TapBlock block) override {
        auto reblocker = std::make_shared<AudioReblocker>(format, frames);
        m_real->installTap(64, format, [reblocker, block](const AudioBuffer& buffer) {
            Clock::time_point expected{};
            firstFrame.compare_exchange_strong(expected, Clock::now());
            reblocker->push(buffer.samples.data(), size_t(buffer.frameCount), block);
        });
    }
    void removeTap() override { m_real->removeTap(); }
    std::optional<AppError> start() override { return m_real->start(); }
    void stop() override { m_real->stop(); }
    void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
        m_real->setConfigurationChangeHandler(std::move(handler));
    }
    static inline std::atomic<Clock::time_point> firstFrame{};

private:
    std::shared_ptr<AudioEngine> m_real;
};

void StartLatency(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("needs the sound server: run inside tools/with-services");
        return;
    }
    AudioEngine::setFactoryForTesting([] { return std::make_shared<FirstFrameEngine>(createPlatformAudioEngine()); });
    AudioRecorder recorder;
    double total = 0;
    double worst = 0;
    double returned = 0;
    for (auto _ : state) {
        FirstFrameEngine::firstFrame = Clock::time_point{};
        const Clock::time_point start = Clock::now();
        const std::optional<QUrl> url = recorder.startRecording(std::nullopt, false, {});
        returned += std::chrono::duration<double>(Clock::now() - start).count();
        if (!url) {
            state.SkipWithError("the recording did not start");
            break;
        }
        while (FirstFrameEngine::firstFrame.load() == Clock::time_point{}) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double seconds = std::chrono::duration<double>(FirstFrameEngine::firstFrame.load() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        worst = std::max(worst, seconds);
        recorder.cancelRecording();
        QCoreApplication::processEvents();
    }
    AudioEngine::setFactoryForTesting({});
    state.counters["mean_ms"] = total / double(state.iterations()) * 1000.0;
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["start_call_ms"] = returned / double(state.iterations()) * 1000.0;
    state.counters["target_ms"] = 30;
}
// Where a start's time goes: making the engine, reaching the server, reading the input's
// format, starting the stream (each in ms, mean per start).
void EngineSteps(benchmark::State& state) {
    double create = 0, connect = 0, format = 0, start = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::shared_ptr<AudioEngine> engine = createPlatformAudioEngine();
        auto t1 = Clock::now();
        engine->setInputDevice(QString());
        auto t2 = Clock::now();
        AudioFormat f = engine->inputFormat();
        engine->installTap(4096, f, [](const AudioBuffer&) {});
        auto t3 = Clock::now();
        engine->start();
        auto t4 = Clock::now();
        engine->stop();
        create += std::chrono::duration<double>(t1 - t0).count();
        connect += std::chrono::duration<double>(t2 - t1).count();
        format += std::chrono::duration<double>(t3 - t2).count();
        start += std::chrono::duration<double>(t4 - t3).count();
    }
    const double n = double(state.iterations()) / 1000.0;
    state.counters["create_ms"] = create / n;
    state.counters["connect_ms"] = connect / n;
    state.counters["format_ms"] = format / n;
    state.counters["start_ms"] = start / n;
}
BENCHMARK(EngineSteps)->Iterations(30);

BENCHMARK(StartLatency)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// An engine whose tap the benchmark calls itself.
class DirectEngine : public AudioEngine {
public:
    bool hasInput() override { return true; }
    int setInputDevice(const QString&) override { return 0; }
    AudioFormat inputFormat() override { return kFormat; }
    AudioFormat outputFormat() override { return kFormat; }
    void installTap(int, const AudioFormat&, TapBlock block) override { tap = std::move(block); }
    void removeTap() override { tap = nullptr; }
    std::optional<AppError> start() override { return std::nullopt; }
    void stop() override {}
    void setConfigurationChangeHandler(ConfigurationChangeHandler) override {}
    TapBlock tap;
};

void TapBlock(benchmark::State& state) {
    auto engine = std::make_shared<DirectEngine>();
    AudioEngine::setFactoryForTesting([engine] { return engine; });
    AudioRecorder recorder;
    std::atomic<qint64> handled{0};
    const std::optional<QUrl> url =
        recorder.startRecording(std::nullopt, false, [&handled](const AudioBuffer& b) { handled += b.frameCount; });
    AudioBuffer block;
    block.format = kFormat;
    block.frameCount = kBlockFrames;
    block.samples.resize(size_t(kBlockFrames) * 2);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& sample : block.samples) sample = noise(random);
    double total = 0;
    double worst = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        engine->tap(block);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        worst = std::max(worst, seconds);
        // Keep the main queue's meter hand-offs from piling up, outside the timing.
        state.PauseTiming();
        if (state.iterations() % 64 == 0) QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    recorder.cancelRecording();
    AudioEngine::setFactoryForTesting({});
    const double blockSeconds = kBlockFrames / kFormat.sampleRate;
    const double mean = total / double(state.iterations());
    state.counters["mean_us"] = mean * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["percent_of_block"] = mean / blockSeconds * 100.0;
    state.counters["worst_percent_of_block"] = worst / blockSeconds * 100.0;
    state.counters["target_percent"] = 1;
}
BENCHMARK(TapBlock)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// An engine that plays a numbered signal into the tap from its own thread, in fragments of
// random size (like a sound server), as fast as the tap takes them.
class NumberedSignalEngine : public AudioEngine {
public:
    explicit NumberedSignalEngine(qint64 frames) : m_frames(frames) {}
    ~NumberedSignalEngine() override { stop(); }
    bool hasInput() override { return true; }
    int setInputDevice(const QString&) override { return 0; }
    AudioFormat inputFormat() override { return kFormat; }
    AudioFormat outputFormat() override { return kFormat; }
    void installTap(int frames, const AudioFormat& format, TapBlock block) override {
        m_blockFrames = frames;
        m_tap = std::move(block);
    }
    void removeTap() override {}
    std::optional<AppError> start() override {
        m_thread = std::thread([this] { run(); });
        return std::nullopt;
    }
    void stop() override {
        if (m_thread.joinable()) m_thread.join();
    }
    void setConfigurationChangeHandler(ConfigurationChangeHandler) override {}

    // Sample n of the signal (channel c of frame n/2): exactly representable, never repeating
    // within 2^23 samples, so a dropped or repeated block shows at once.
    static float sample(qint64 n) { return float(n % 8388608) / 8388608.0f - 0.5f; }
    std::atomic<bool> finished{false};

private:
    void run() {
        AudioReblocker reblocker(kFormat, m_blockFrames);
        std::mt19937 random(3);
        std::uniform_int_distribution<int> fragment(1, 2400);
        std::vector<float> data;
        qint64 next = 0;
        while (next < m_frames) {
            const qint64 frames = std::min<qint64>(fragment(random), m_frames - next);
            data.resize(size_t(frames) * 2);
            for (qint64 i = 0; i < frames * 2; ++i) data[size_t(i)] = sample(next * 2 + i);
            reblocker.push(data.data(), size_t(frames), m_tap);
            next += frames;
        }
        finished = true;
    }

    qint64 m_frames;
    int m_blockFrames = 0;
    TapBlock m_tap;
    std::thread m_thread;
};

void TenMinutes(benchmark::State& state) {
    const qint64 frames = qint64(10 * 60 * kFormat.sampleRate);
    for (auto _ : state) {
        auto engine = std::make_shared<NumberedSignalEngine>(frames);
        AudioEngine::setFactoryForTesting([engine] { return engine; });
        AudioRecorder recorder;
        const Clock::time_point start = Clock::now();
        const std::optional<QUrl> url = recorder.startRecording(std::nullopt, false, {});
        while (!engine->finished) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        recorder.stopRecording();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        AudioEngine::setFactoryForTesting({});

        // Read the file back and compare every sample with the signal.
        SF_INFO info{};
        SNDFILE* file = sf_open(url->toLocalFile().toLocal8Bit().constData(), SFM_READ, &info);
        qint64 wrong = 0;
        qint64 read = 0;
        std::vector<float> chunk(65536 * 2);
        while (file) {
            const sf_count_t got = sf_readf_float(file, chunk.data(), 65536);
            if (got <= 0) break;
            for (sf_count_t i = 0; i < got * 2; ++i)
                if (chunk[size_t(i)] != NumberedSignalEngine::sample(read * 2 + i)) ++wrong;
            read += got;
        }
        if (file) sf_close(file);
        const qint64 expected = frames / kBlockFrames * kBlockFrames;  // whole blocks only
        state.counters["frames_expected"] = double(expected);
        state.counters["frames_in_file"] = double(read);
        state.counters["frames_counted"] = double(recorder.captureIntegrityState().snapshot(*url).framesWritten);
        state.counters["samples_wrong"] = double(wrong);
        state.counters["frames_missing_or_extra"] = double(std::llabs(read - expected));
        state.counters["times_real_time"] = 600.0 / seconds;
        QFile::remove(url->toLocalFile());
    }
}
BENCHMARK(TenMinutes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir data(QDir::tempPath() + QStringLiteral("/vellicor-bench-XXXXXX"));
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
