// Costs of the history store against the floor of plain JSON work on the same bytes.
//
// Each measured operation runs against an in-memory settings store (empty path), so
// the atomic write of the settings file is not part of the numbers: they show the
// store's own decode, change and encode work. The floor is QJsonDocument decoding and
// re-encoding the stored history bytes, with no records built from them.
//
// Targets: each operation under 2 ms and within 3x its floor.
//
// Everything runs twice. First with glibc's default heap: the loop frees all it
// allocated at the end of each iteration, glibc hands the top of the heap back to the
// kernel and faults it in again on the next one, which on a virtual machine costs more
// than the JSON work (mostly in the settings store's copy of the stored bytes). Then
// with the heap kept (trim and mmap thresholds raised), which shows the work itself.
#include "history/UsageTracker.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>

namespace {

HistoryItem benchItem(int index) {
    static const char* engines[] = {"Gemini API", "Apple Speech", "OpenAI API", "Local Whisper"};
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTimeUtc().addDays(-index);
    item.duration = 5.0 + index % 50;
    item.wordCount = 40 + index;
    item.text = QStringLiteral("This is dictated text number %1, about as long as a short spoken paragraph "
                               "that somebody might say into the microphone before pasting it.")
                    .arg(index);
    item.rawText = item.text;
    item.targetLanguages = {QStringLiteral("Spanish")};
    item.estimatedCost = item.duration / 60.0 * 0.005;
    item.engine = QString::fromLatin1(engines[index % 4]);
    TranscriptionDiagnostics diagnostics;
    diagnostics.processingDuration = 0.8;
    diagnostics.audioFileSize = 480000;
    diagnostics.sampleRate = 48000.0;
    diagnostics.channelCount = 1;
    diagnostics.segmentCount = 3;
    item.diagnostics = diagnostics;
    return item;
}

// An in-memory standard store holding a full history of 100 records.
struct FullHistory {
    FullHistory() {
        Defaults::setStandardForTesting(&store);
        QList<HistoryItem> items;
        for (int i = 0; i < UsageTracker::kHistoryLimit; ++i) items.append(benchItem(i));
        UsageTracker::saveHistory(items);
        bytes = *store.data(QLatin1StringView(UsageTracker::kHistoryKey));
    }
    ~FullHistory() { Defaults::setStandardForTesting(nullptr); }
    Defaults store{QString()};
    QByteArray bytes;
};

void Floor(benchmark::State& state) {
    FullHistory history;
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(history.bytes);
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact));
    }
    state.SetBytesProcessed(state.iterations() * history.bytes.size());
}

// What the pipeline does with each finished transcription.
void AddTranscriptionToFullHistory(benchmark::State& state) {
    FullHistory history;
    const HistoryItem fresh = benchItem(7);
    for (auto _ : state) {
        QList<HistoryItem> items = UsageTracker::loadHistory();
        items.insert(0, fresh);
        if (items.size() > UsageTracker::kHistoryLimit) items.resize(UsageTracker::kHistoryLimit);
        UsageTracker::saveHistory(items);
    }
}

// A lost all-time usage map read again: rebuilt from the 100 records and written back.
void RebuildUsageFromHistory(benchmark::State& state) {
    FullHistory history;
    const QString key = QLatin1StringView(UsageTracker::kAllTimeUsageKey);
    for (auto _ : state) {
        history.store.remove(key);
        benchmark::DoNotOptimize(UsageTracker::loadAllTimeUsage());
    }
}

// Only the settings store keeping the stored bytes (part of every save).
void SettingsStoreCopyOfHistoryBytes(benchmark::State& state) {
    FullHistory history;
    for (auto _ : state) history.store.set(QStringLiteral("Copy"), history.bytes);
}

BENCHMARK(Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddTranscriptionToFullHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(RebuildUsageFromHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(SettingsStoreCopyOfHistoryBytes)->Unit(benchmark::kMicrosecond);

// Prints as usual and remembers each benchmark's CPU time per iteration (CPU time, as
// the machine is shared with other work while the benchmarks run).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
    }
    std::map<std::string, double> seconds;
};

void printRatios(const char* heading, const std::map<std::string, double>& seconds) {
    const auto floor = seconds.find("Floor");
    if (floor == seconds.end()) return;
    std::printf("%s\n", heading);
    for (const char* name : {"AddTranscriptionToFullHistory", "RebuildUsageFromHistory"}) {
        const auto it = seconds.find(name);
        if (it == seconds.end()) continue;
        const double ms = it->second * 1e3;
        const double ratio = it->second / floor->second;
        std::printf("  %-32s %7.3f ms  %5.2fx floor (%.3f ms)  target <2 ms and <=3x: %s\n", name, ms, ratio,
                    floor->second * 1e3, ms < 2.0 && ratio <= 3.0 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    RatioReporter defaultHeap;
    benchmark::RunSpecifiedBenchmarks(&defaultHeap);

    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    RatioReporter keptHeap;
    benchmark::RunSpecifiedBenchmarks(&keptHeap);
    benchmark::Shutdown();

    printRatios("glibc default heap:", defaultHeap.seconds);
    printRatios("heap kept between iterations:", keptHeap.seconds);
    return 0;
}
