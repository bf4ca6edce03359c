// Pipeline overhead with a stand-in engine that answers at once, beside the cost of one
// history add (load, insert, save), which every delivered transcription pays.
//   stopAndTranscribe → delivered text: target ≤ 20 ms median
//   text ready → paste issued:          target ≤ 30 ms median
#include "PipelineRig.h"

#include "history/UsageTracker.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Times the pipeline with an engine that answers instantly: `stopAndTranscribe` until a completed
// line appears, and a successful finish that pastes before it returns. Next to these it times one
// history add on its own. Each benchmark builds its own PipelineRig through `prepare`, which turns
// on paste and clipboard, turns off sounds, sets the instant text and fills the history to
// kHistoryLimit identical items.
void fillHistory() {
    QList<HistoryItem> items;
    for (int i = 0; i < UsageTracker::kHistoryLimit; ++i) {
        HistoryItem item;
        item.id = QUuid::createUuid();
        item.date = QDateTime::currentDateTime();
        item.text = QStringLiteral("An earlier transcription of a typical length, a sentence or two long.");
        item.engine = QStringLiteral("Meta Muse API");
        items << item;
    }
    UsageTracker::saveHistory(items);
}

// Every benchmark starts from this state, so each add works on a history that is already full.
void prepare(PipelineRig& rig) {
    rig.defaults.set(QStringLiteral("AutoPaste"), true);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), true);
    rig.defaults.set(QStringLiteral("PlaySoundEffects"), false);
    rig.engines.instantText = QStringLiteral("A dictated sentence of ordinary length, ready to be pasted.");
    fillHistory();
}

void stopToDeliveredText(benchmark::State& state) {
    PipelineRig rig;
    prepare(rig);
    for (auto _ : state) {
        state.PauseTiming();
        rig.beginDictation(2, PipelineRig::writeWav(5.0));
        // The count is taken before the stop, so the loop below waits for exactly one new line.
        const qsizetype delivered = rig.completedLines.size();
        state.ResumeTiming();
        rig.delegate->stopAndTranscribe();
        while (rig.completedLines.size() == delivered) QCoreApplication::processEvents();
    }
}

void textReadyToPasteIssued(benchmark::State& state) {
    PipelineRig rig;
    prepare(rig);
    for (auto _ : state) {
        state.PauseTiming();
        rig.beginDictation(2, PipelineRig::writeWav(5.0));
        // The job, diagnostics and text are built while timing is paused, so only the finish call
        // is measured.
        const TranscriptionJob job = *rig.delegate->currentTranscriptionJob;
        auto diagnostics = std::make_shared<TranscriptionDiagnosticContext>(QDateTime::currentDateTime(), TranscriptionDiagnostics{});
        const FinishedTranscription text{QStringLiteral("A dictated sentence of ordinary length."), std::nullopt, {},
                                         QStringLiteral("Meta Muse API"), std::nullopt, true, 5.0};
        state.ResumeTiming();
        rig.delegate->finishSuccessfulTranscription(job, diagnostics, true, true, text);  // pastes before it returns
    }
}

// Drops the prepended item back to kHistoryLimit, so the history stays full and every iteration
// pays the same load, insert and save.
void oneHistoryAdd(benchmark::State& state) {
    PipelineRig rig;
    prepare(rig);
    for (auto _ : state) {
        QList<HistoryItem> history = UsageTracker::loadHistory();
        HistoryItem item = history.front();
        item.id = QUuid::createUuid();
        history.prepend(item);
        history.resize(UsageTracker::kHistoryLimit);
        UsageTracker::saveHistory(history);
    }
}

// Each repetition is a single iteration; 100 repetitions are reported only as aggregates such as
// the median.
void configure(benchmark::internal::Benchmark* bench) {
    bench->Iterations(1)->Repetitions(100)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

BENCHMARK(stopToDeliveredText)->Apply(configure);
BENCHMARK(textReadyToPasteIssued)->Apply(configure);
BENCHMARK(oneHistoryAdd)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Each variable points to its own subfolder of one temporary directory, so history and
    // settings never touch the real home.
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toUtf8() + "/" + variable);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
