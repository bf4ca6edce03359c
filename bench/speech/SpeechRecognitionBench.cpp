// Recognition speed of the PocketSphinx backend against PocketSphinx's own decode loop on
// the same samples, and the processor time the live preview takes while recording.
//
//   tools/build bench && build/bench/bench/bench_speech
#include "platform/AudioFileReader.h"
#include "platform/linux/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>
#include <err.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

constexpr double kPassageSeconds = 60;
const char* const kPassage =
    "The committee met on Tuesday morning to review the budget for the coming year. "
    "Several members asked whether the new library could open before the winter, "
    "and the chair promised a written answer within two weeks. "
    "After a short break the group discussed the repairs to the old bridge, "
    "the schedule of the summer concerts and the price of tickets for students. "
    "Everyone agreed that the town should publish the minutes on its website. ";

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

// A fixed 60 s passage spoken by espeak-ng, made once per run.
const QString& passageFile() {
    static QTemporaryDir* dir = new QTemporaryDir;
    static const QString path = [] {
        const QString spoken = dir->filePath("spoken.wav"), fixed = dir->filePath("passage.wav");
        QString text;
        for (int i = 0; i < 4; ++i) text += QString::fromLatin1(kPassage);
        if (!run("espeak-ng", {"-w", spoken, text}) ||
            !run("sox", {spoken, fixed, "pad", "0", "60", "trim", "0", QString::number(kPassageSeconds)}))
            qFatal("could not make the passage");
        return fixed;
    }();
    return path;
}

// Runs the event loop (without spinning) until `done` holds; results arrive through it.
void waitFor(const bool& done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// PocketSphinx's own continuous decode loop over 16-bit samples.
double decodeWithOwnLoop(ps_decoder_t* decoder, const std::vector<short>& pcm) {
    QElapsedTimer timer;
    timer.start();
    ps_start_stream(decoder);
    ps_start_utt(decoder);
    bool uttStarted = false;
    for (size_t offset = 0; offset < pcm.size(); offset += 2048) {
        const size_t n = std::min<size_t>(2048, pcm.size() - offset);
        ps_process_raw(decoder, pcm.data() + offset, n, FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(decoder);
        if (inSpeech && !uttStarted) uttStarted = true;
        if (!inSpeech && uttStarted) {
            ps_end_utt(decoder);
            benchmark::DoNotOptimize(ps_get_hyp(decoder, nullptr));
            ps_start_utt(decoder);
            uttStarted = false;
        }
    }
    ps_end_utt(decoder);
    benchmark::DoNotOptimize(ps_get_hyp(decoder, nullptr));
    return timer.nsecsElapsed() / 1e9;
}

// Our recognizer, from the file to the final result delivered on the main thread.
double decodeWithRecognizer(PocketSphinxRecognizer& recognizer, const QString& file, int* words,
                            bool reportsPartials = true) {
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    SpeechRequestOptions options;
    options.shouldReportPartialResults = reportsPartials;
    auto task = recognizer.recognizeFile(file, options, [&](const auto& result, const auto& error) {
        if (error || (result && result->isFinal)) {
            done = true;
            if (result) *words = int(result->segments.size());
        }
    });
    waitFor(done);
    return timer.nsecsElapsed() / 1e9;
}

void BM_FileRecognitionAgainstOwnLoop(benchmark::State& state) {
    const QString file = passageFile();
    const std::optional<PocketSphinxModel> model = PocketSphinxModel::forLocale(QLocale(QLocale::English));
    const auto samples = AudioFileReader::readMono16k(file);
    if (!model || !samples) return state.SkipWithError("no model or passage");
    std::vector<short> pcm(samples->samples.size());
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = short(std::lrint(std::clamp(samples->samples[i], -1.0f, 1.0f) * 32767.0f));

    err_set_logfp(nullptr);
    const QByteArray hmm = model->acousticModel.toLocal8Bit(), lm = model->languageModel.toLocal8Bit(),
                     dict = model->dictionary.toLocal8Bit();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
    ps_decoder_t* decoder = ps_init(config);
    PocketSphinxRecognizer recognizer(QLocale(QLocale::English), *model);
    int words = 0;
    decodeWithRecognizer(recognizer, file, &words);  // loads the model into the recognizer's pool

    // Processor time is compared as well as wall time: other work on a shared machine
    // disturbs it less. Only one thread works in each phase.
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
    for (auto _ : state) {
        double cpu = processCpuSeconds();
        theirs += decodeWithOwnLoop(decoder, pcm);
        theirsCpu += processCpuSeconds() - cpu;
        cpu = processCpuSeconds();
        const double seconds = decodeWithRecognizer(recognizer, file, &words, state.range(0) != 0);
        oursCpu += processCpuSeconds() - cpu;
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = double(state.iterations());
    state.counters["ours_rtf"] = ours / n / kPassageSeconds;
    state.counters["pocketsphinx_rtf"] = theirs / n / kPassageSeconds;
    state.counters["ratio"] = ours / theirs;
    state.counters["cpu_ratio"] = oursCpu / theirsCpu;  // target: at most 1.05
    state.counters["words"] = words;
    ps_free(decoder);
    cmd_ln_free_r(config);
}
// Argument: whether partial results are reported (the offline recognizer asks for them).
BENCHMARK(BM_FileRecognitionAgainstOwnLoop)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The live preview while recording: 30 s of the passage as the virtual microphone hands it
// over (48 kHz stereo, blocks of 4096 frames, at the pace of real time), decoded with the
// general model. cpu_share is the processor time per recorded second (1.0 = one core).
void BM_LivePreviewWhileRecording(benchmark::State& state) {
    const auto audio = AudioFileReader::read(passageFile(), 48000, 2);
    const auto recognizer = PocketSphinxRecognizer::forLocale(QLocale(QLocale::English));
    if (!audio || !recognizer) return state.SkipWithError("no model or passage");
    const qint64 frames = std::min<qint64>(audio->frameCount(), 30 * 48000);
    {
        // Warm the recognizer's decoder pool, as a recorder would have before its first take.
        bool done = false;
        auto request = recognizer->makeBufferRequest();
        auto task = recognizer->recognize(request, [&](const auto& r, const auto& e) { done = e || (r && r->isFinal); });
        request->endAudio();
        waitFor(done);
    }

    double cpu = 0;
    for (auto _ : state) {
        auto request = recognizer->makeBufferRequest();
        bool done = false;
        auto task = recognizer->recognize(request, [&](const auto& r, const auto& e) { done = e || (r && r->isFinal); });
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (qint64 frame = 0; frame < frames; frame += 4096) {
            AudioBuffer buffer;
            buffer.format = audio->format;
            buffer.frameCount = int(std::min<qint64>(4096, frames - frame));
            buffer.samples.assign(audio->samples.begin() + frame * 2, audio->samples.begin() + (frame + buffer.frameCount) * 2);
            request->append(buffer);
            std::this_thread::sleep_until(start + std::chrono::duration<double>(double(frame + buffer.frameCount) / 48000));
            QCoreApplication::processEvents();
        }
        request->endAudio();
        waitFor(done);
        cpu += processCpuSeconds() - cpuBefore;
    }
    state.counters["cpu_share"] = cpu / double(state.iterations()) / (double(frames) / 48000);
}
BENCHMARK(BM_LivePreviewWhileRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
