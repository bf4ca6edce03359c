// OpenAI live engine benchmarks, each with its baseline measured in the same run:
//  - conversion of 48 kHz stereo capture buffers (4096 frames) to the service's 24 kHz mono
//    16-bit audio on the tap thread, per second of audio, against soxr alone resampling the
//    same buffers' mono signal (target: ratio ≤ 1.2); soxr on the stereo buffers is shown too;
//  - stopAndTranscribe → delivered text for an engine-5 dictation whose loopback realtime peer
//    answers the commit at once, against the live client's own finish → final text with the
//    same peer; the difference is the pipeline's overhead (target: ≤ 20 ms median).
#include "LoopbackRealtimePeer.h"
#include "PipelineRig.h"
#include "TestCertificates.h"

#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/OpenAILiveTranscriptionClient.h"
#include "platform/Resampler.h"
#include "platform/linux/QtHttpTransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 4096;
constexpr double kRate = 48000;

// Ten seconds of 48 kHz stereo speech-like audio in capture-sized buffers.
std::vector<AudioBuffer> captureBuffers() {
    std::vector<AudioBuffer> buffers;
    long frame = 0;
    for (int b = 0; b < int(10 * kRate / kFrames); ++b) {
        AudioBuffer buffer;
        buffer.format = AudioFormat{kRate, 2};
        buffer.frameCount = kFrames;
        buffer.samples.resize(size_t(kFrames) * 2);
        for (int f = 0; f < kFrames; ++f, ++frame) {
            const double t = double(frame) / kRate;
            const float v = float(0.3 * std::sin(2 * M_PI * 180 * t) + 0.2 * std::sin(2 * M_PI * 1230 * t) +
                                  0.05 * std::sin(2 * M_PI * 3700 * t));
            buffer.samples[size_t(f) * 2] = v;
            buffer.samples[size_t(f) * 2 + 1] = v * 0.9f;
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Streams `buffers` through a raw soxr resampler of `channels` channels, 48 → 24 kHz.
double soxrAlone(const std::vector<std::vector<float>>& buffers, unsigned channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(kRate, 24000, channels, nullptr, &io, &quality, nullptr);
    std::vector<float> out(size_t(kFrames) * channels);
    const auto start = Clock::now();
    for (const std::vector<float>& buffer : buffers) {
        size_t used = 0, produced = 0;
        soxr_process(soxr, buffer.data(), kFrames, &used, out.data(), kFrames, &produced);
        benchmark::DoNotOptimize(out.data());
    }
    const double elapsed = seconds(Clock::now() - start);
    soxr_delete(soxr);
    return elapsed;
}

void BM_LiveConversionPerSecondOfAudio(benchmark::State& state) {
    const std::vector<AudioBuffer> buffers = captureBuffers();
    std::vector<std::vector<float>> stereo, mono;
    for (const AudioBuffer& buffer : buffers) {
        stereo.push_back(buffer.samples);
        std::vector<float> mixed;
        mixChannels(buffer.samples.data(), kFrames, 2, 1, mixed);
        mono.push_back(std::move(mixed));
    }
    const double audioSeconds = double(buffers.size()) * kFrames / kRate;
    double convertTotal = 0, soxrMonoTotal = 0, soxrStereoTotal = 0;
    for (auto _ : state) {
        OpenAILiveTranscriptionClient client;
        const auto start = Clock::now();
        for (const AudioBuffer& buffer : buffers) benchmark::DoNotOptimize(client.convertForRealtime(buffer));
        const double convert = seconds(Clock::now() - start);
        convertTotal += convert;
        soxrMonoTotal += soxrAlone(mono, 1);
        soxrStereoTotal += soxrAlone(stereo, 2);
        state.SetIterationTime(convert);
    }
    const double n = double(state.iterations());
    state.counters["convert_ms_per_audio_s"] = 1000 * convertTotal / n / audioSeconds;
    state.counters["soxr_mono_ms_per_audio_s"] = 1000 * soxrMonoTotal / n / audioSeconds;
    state.counters["soxr_stereo_ms_per_audio_s"] = 1000 * soxrStereoTotal / n / audioSeconds;
    state.counters["ratio_to_soxr_mono"] = convertTotal / soxrMonoTotal;
    state.counters["ratio_to_soxr_stereo"] = convertTotal / soxrStereoTotal;
}
BENCHMARK(BM_LiveConversionPerSecondOfAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

bool spinUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return condition();
}

// An open, ready session on the shared client with a little audio sent.
bool openSession(LoopbackRealtimePeer& peer) {
    const int connections = peer.connectionCount();
    const qsizetype before = peer.messages().size();
    OpenAILiveTranscriptionClient& client = OpenAILiveTranscriptionClient::shared();
    client.start(QStringLiteral("key"), false, {}, [](const QString&) {});
    AudioBuffer buffer = captureBuffers().front();
    client.appendAudio(buffer);
    return spinUntil([&] { return peer.connectionCount() == connections + 1 && peer.messages().size() >= before + 2; });
}

void BM_LiveStopToDeliveredText(benchmark::State& state) {
    LoopbackRealtimePeer peer;
    if (!peer.listen()) {
        state.SkipWithError("no loopback peer");
        return;
    }
    peer.script.transcriptOnCommit = QStringLiteral("A dictated sentence of ordinary length, ready to be pasted.");
    CloudServiceHosts::setTestBaseForTesting(peer.authority());
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.defaults.set(QStringLiteral("PlaySoundEffects"), false);

    double pipelineTotal = 0, clientTotal = 0;
    for (auto _ : state) {
        // The client alone: finish → final text.
        if (!openSession(peer)) {
            state.SkipWithError("the session did not open");
            break;
        }
        std::atomic<bool> done{false};
        auto start = Clock::now();
        OpenAILiveTranscriptionClient::shared().finish([&](const OpenAILiveTranscriptionClient::Result&) { done = true; });
        spinUntil([&] { return done.load(); });
        const double client = seconds(Clock::now() - start);

        // The same through the pipeline: stop → delivered text.
        if (!openSession(peer)) {
            state.SkipWithError("the session did not open");
            break;
        }
        rig.beginDictation(5, PipelineRig::writeWav(5.0));
        const qsizetype delivered = rig.completedLines.size();
        start = Clock::now();
        rig.delegate->stopAndTranscribe();
        spinUntil([&] { return rig.completedLines.size() > delivered; });
        const double pipeline = seconds(Clock::now() - start);
        clientTotal += client;
        pipelineTotal += pipeline;
        state.SetIterationTime(pipeline);
    }
    const double n = double(state.iterations());
    state.counters["client_finish_ms"] = 1000 * clientTotal / n;
    state.counters["pipeline_overhead_ms"] = 1000 * (pipelineTotal - clientTotal) / n;
    CloudServiceHosts::setTestBaseForTesting(QString());
}
BENCHMARK(BM_LiveStopToDeliveredText)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
