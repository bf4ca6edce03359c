// Whisper engine benchmarks on random-weight models of the real base and small sizes.
//
//   encoder/<size>:  one 30 s window through the encoder, and the same matrix products
//                    alone through the same BLAS (the floor; target: ratio <= 1.3), once
//                    with the library's own threads (sgemm_floor) and once split over our
//                    threads as the encoder splits them (pool_floor)
//   decode/base:     single-token decoder steps with logits, taking turns on 4 and 8 threads,
//                    each against one read pass over as many bytes as the weights a step
//                    reads, on as many threads (the memory floor; target: ratio <= 1.5);
//                    targets >= 300 tokens/s on 4 threads of an idle machine, 8 faster than 4
//   memory/base:     peak resident memory of loading the model and transcribing 30 s, in a
//                    fresh process; target <= the f16 file + 150 MB
#include "WhisperTestModel.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperDecoder.h"
#include "engines/local/whisper/WhisperEncoder.h"
#include "engines/local/whisper/WhisperEngine.h"
#include "engines/local/whisper/WhisperHalf.h"
#include "engines/local/whisper/WhisperModelFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <chrono>
#include <map>
#include <random>

namespace {
constexpr int kThreads = 4;

WhisperTestModelSpec sizeSpec(const std::string& size) {
    WhisperTestModelSpec spec;
    const bool small = size == "small";
    spec.audioState = spec.textState = small ? 768 : 512;
    spec.audioHeads = spec.textHeads = small ? 12 : 8;
    spec.audioLayers = spec.textLayers = small ? 12 : 6;
    return spec;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;  // removed with the model files at exit
    return dir;
}

// Model files are written once per size (f16, like the published ones).
QString modelFile(const std::string& size) {
    static std::map<std::string, QString> files;
    if (auto found = files.find(size); found != files.end()) return found->second;
    const QString path = folder().filePath(QString::fromStdString("ggml-" + size + ".bin"));
    WhisperTestModel(sizeSpec(size)).write(path, true);
    return files[size] = path;
}

const WhisperModel& model(const std::string& size) {
    static std::map<std::string, WhisperModel> models;
    if (auto found = models.find(size); found != models.end()) return found->second;
    auto read = WhisperModelFile::read(modelFile(size));
    if (!read) qFatal("%s", qPrintable(read.error().description));
    return models[size] = std::move(*read);
}

std::vector<float> randomMel() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> mel(3000 * 80);
    for (float& v : mel) v = value(random);
    return mel;
}

// The f32 values of an encoder matrix for the floors: the same products in f32, which the
// model keeps in f16 (the encoder widens them as it goes). Widened before any timing.
std::map<const WhisperLinear*, std::vector<float>>& widenedWeights() {
    static std::map<const WhisperLinear*, std::vector<float>> widened;
    return widened;
}

void widenEncoderWeights(const WhisperModel& m) {
    for (const auto& block : m.encoderBlocks) {
        for (const WhisperLinear* l :
             {&block.attn.query, &block.attn.key, &block.attn.value, &block.attn.out, &block.mlp0, &block.mlp2}) {
            if (l->halfWeight.empty() || widenedWeights().count(l)) continue;
            std::vector<float>& values = widenedWeights()[l];
            values.resize(l->halfWeight.size());
            WhisperHalf::toFloat(l->halfWeight.data(), values.data(), values.size());
        }
    }
}

const float* f32Weights(const WhisperLinear& layer) {
    if (layer.halfWeight.empty()) return layer.weight.data();
    return widenedWeights().at(&layer).data();
}

// The encoder's matrix products alone, with the same shapes, straight through the BLAS
// library with its own threading.
void encoderMatmuls(const WhisperModel& m) {
    const auto& h = m.hparams();
    const int n = h.nAudioState, frames = h.nAudioCtx, heads = h.nAudioHead, d = n / heads;
    static std::vector<float> a, c;
    a.resize(size_t(frames) * 2 * 4 * n);
    c.resize(std::max(size_t(frames) * frames, size_t(2 * frames) * 4 * n));
    auto linear = [&](const float* x, int rows, int k, const float* w, int cols, float* y) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, cols, k, 1.0f, x, k, w, k, 0.0f, y, cols);
    };
    linear(a.data(), 2 * frames, 80 * 3, m.conv1.weight.data(), n, c.data());
    linear(a.data(), frames, 3 * n, m.conv2.weight.data(), n, c.data());
    for (const auto& block : m.encoderBlocks) {
        for (const WhisperLinear* l : {&block.attn.query, &block.attn.key, &block.attn.value, &block.attn.out}) {
            linear(a.data(), frames, n, f32Weights(*l), n, c.data());
        }
        for (int head = 0; head < heads; ++head) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, frames, frames, d, 1.0f, a.data() + head * d, n,
                        a.data() + head * d, n, 0.0f, c.data(), frames);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, frames, d, frames, 1.0f, c.data(), frames,
                        a.data() + head * d, n, 0.0f, a.data() + head * d, n);
        }
        linear(a.data(), frames, n, f32Weights(block.mlp0), 4 * n, c.data());
        linear(c.data(), frames, 4 * n, f32Weights(block.mlp2), n, a.data());
    }
}

// The same products split over the engine's threads exactly as the encoder splits them
// (row bands, whole heads in query blocks), without anything else the encoder does.
void encoderMatmulsOnPool(const WhisperModel& m) {
    namespace C = WhisperCompute;
    const auto& h = m.hparams();
    const int n = h.nAudioState, frames = h.nAudioCtx, heads = h.nAudioHead, d = n / heads;
    static std::vector<float> a, c;
    a.resize(size_t(frames) * 2 * 4 * n);
    c.resize(size_t(2 * frames) * 4 * n);
    C::linear(a.data(), 2 * frames, 80 * 3, m.conv1.weight.data(), n, nullptr, c.data());
    C::linear(a.data(), frames, 3 * n, m.conv2.weight.data(), n, nullptr, c.data());
    for (const auto& block : m.encoderBlocks) {
        for (const WhisperLinear* l : {&block.attn.query, &block.attn.key, &block.attn.value, &block.attn.out}) {
            C::linear(a.data(), frames, n, f32Weights(*l), n, nullptr, c.data());
        }
        C::parallelFor(heads, [&](int begin, int end) {
            thread_local std::vector<float> scores;
            scores.resize(size_t(256) * frames);
            for (int head = begin; head < end; ++head) {
                for (int first = 0; first < frames; first += 256) {
                    const int rows = std::min(256, frames - first);
                    C::matmul(a.data() + long(first) * n + head * d, n, a.data() + head * d, n, scores.data(), frames, rows,
                              frames, d, true);
                    C::matmul(scores.data(), frames, a.data() + head * d, n, c.data() + long(first) * n + head * d, n, rows,
                              d, frames, false);
                }
            }
        });
        C::linear(a.data(), frames, n, f32Weights(block.mlp0), 4 * n, nullptr, c.data());
        C::linear(c.data(), frames, 4 * n, f32Weights(block.mlp2), n, nullptr, a.data());
    }
}

void encoder(benchmark::State& state, const std::string& size) {
    const WhisperModel& m = model(size);
    WhisperCompute::setThreadCount(kThreads);
    widenEncoderWeights(m);
    const std::vector<float> mel = randomMel();
    WhisperEncoder encoder(m);
    // Encoder and floor take turns, so that both see the same load on a shared machine.
    double encoderSeconds = 0;
    double floorSeconds = 0;
    double poolFloorSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(encoder.encode(mel));
        encoderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        openblas_set_num_threads(kThreads);
        start = std::chrono::steady_clock::now();
        encoderMatmuls(m);
        floorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        openblas_set_num_threads(1);
        start = std::chrono::steady_clock::now();
        encoderMatmulsOnPool(m);
        poolFloorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double iterations = double(state.iterations());
    state.counters["encoder_ms"] = 1000 * encoderSeconds / iterations;
    state.counters["sgemm_floor_ms"] = 1000 * floorSeconds / iterations;
    state.counters["ratio"] = encoderSeconds / floorSeconds;
    state.counters["pool_floor_ms"] = 1000 * poolFloorSeconds / iterations;
    state.counters["ratio_to_pool_floor"] = encoderSeconds / poolFloorSeconds;
    state.counters["threads"] = kThreads;
}

// Reads `bytes` once, split over the engine's threads: the least time any pass over that
// much memory can take.
double readPassSeconds(const std::vector<uint64_t>& buffer) {
    std::vector<uint64_t> sums(64);
    const auto start = std::chrono::steady_clock::now();
    WhisperCompute::parallelFor(int(buffer.size() / 4096), [&](int begin, int end) {
        uint64_t sum = 0;
        for (const uint64_t* p = buffer.data() + long(begin) * 4096, *last = buffer.data() + long(end) * 4096; p < last; ++p) {
            sum += *p;
        }
        sums[size_t(begin) % sums.size()] += sum;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sums.data());
    return seconds;
}

void decode(benchmark::State& state) {
    const WhisperModel& m = model("base");
    const int threadCounts[] = {4, 8};
    WhisperCompute::setThreadCount(4);
    WhisperDecoder decoder(m);
    decoder.setAudio(WhisperEncoder(m).encode(randomMel()));
    std::vector<uint64_t> weightSizedBuffer(m.decoderWeightBytes() / 8 / 4096 * 4096, 1);
    std::vector<float> logits;
    const int steps = 100;
    // Decoding and the read pass take turns at each thread count, so all see the same load.
    double decodeSeconds[2] = {0, 0};
    double floorSeconds[2] = {0, 0};
    for (auto _ : state) {
        for (int t = 0; t < 2; ++t) {
            WhisperCompute::setThreadCount(threadCounts[t]);
            decoder.truncate(0);
            decoder.append({50258, 50259, 50359});
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < steps; ++i) {
                const std::vector<float> hidden = decoder.append({220 + i});
                decoder.logits(hidden.data(), logits);
            }
            decodeSeconds[t] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (int i = 0; i < 10; ++i) floorSeconds[t] += readPassSeconds(weightSizedBuffer) * steps / 10;
        }
    }
    const double tokens = double(steps) * double(state.iterations());
    for (int t = 0; t < 2; ++t) {
        const std::string suffix = "_" + std::to_string(threadCounts[t]) + "t";
        state.counters["tokens_per_second" + suffix] = tokens / decodeSeconds[t];
        state.counters["step_ms" + suffix] = 1000 * decodeSeconds[t] / tokens;
        state.counters["read_floor_ms" + suffix] = 1000 * floorSeconds[t] / tokens;
        state.counters["ratio_to_floor" + suffix] = decodeSeconds[t] / floorSeconds[t];
    }
    state.counters["speedup_8t_over_4t"] = decodeSeconds[0] / decodeSeconds[1];
    state.counters["step_weight_MB"] = double(m.decoderWeightBytes()) / (1024.0 * 1024.0);
    WhisperCompute::setThreadCount(kThreads);
}

void memory(benchmark::State& state) {
    const QString path = modelFile("base");
    double peak = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak-memory"), path});
        child.waitForFinished(600000);
        peak = child.readAllStandardOutput().trimmed().toDouble() / 1024.0;
    }
    const double file = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = peak;
    state.counters["f16_file_MB"] = file;
    state.counters["limit_MB"] = file + 150;
    state.counters["ratio_to_limit"] = peak / (file + 150);
}

// The high-water mark of this process's own memory (getrusage would also count the parent's
// memory at the fork that started it).
long peakResidentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Child mode: load, transcribe 30 s of noise, print the peak resident size in kB.
int measurePeakMemory(const QString& path) {
    WhisperEngineParams params;
    params.modelPath = path;
    params.threads = kThreads;
    auto engine = WhisperEngine::create(params);
    if (!engine) return 1;
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(30 * 16000);
    for (float& s : samples) s = noise(random);
    if (qEnvironmentVariableIsSet("WHISPER_BENCH_VERBOSE")) std::fprintf(stderr, "peak after loading: %ld kB\n", peakResidentKilobytes());
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    options.sampleLength = 32;
    options.temperatureFallbackCount = 0;
    if (!(*engine)->transcribe(samples, options)) return 1;
    std::printf("%ld\n", peakResidentKilobytes());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--peak-memory") return measurePeakMemory(QString::fromLocal8Bit(argv[2]));
    benchmark::RegisterBenchmark("encoder/base", encoder, std::string("base"))->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("encoder/small", encoder, std::string("small"))->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("decode/base", decode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("memory/base", memory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
