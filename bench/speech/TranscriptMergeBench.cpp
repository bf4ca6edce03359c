// Merging live-recognition text as a long dictation grows: one merge of a 300-word segment
// into a 4,500-word transcript, and a whole 30-minute dictation (150 words a minute, a
// segment every six seconds, each revised a few times) against its own duration.
#include "engines/local/OfflineTranscriptAccumulator.h"

#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

namespace {

const QStringList& vocabulary() {
    static const QStringList words = QStringLiteral(
        "the a of to and in that is was he for it with as his on be at by i this had not are but from or have an "
        "they which one you were her all she there would their we him been has when who will more no if out so said "
        "what up its about into than them can only other new some could time these two may then do first any my now "
        "such like our over man me even most made after also did many before must through back years where much your "
        "way well down should because each just those people how too little state good very make world still own see "
        "men work long get here between both life being under never day same another know while last might us great "
        "old year off come since against go came right used take three")
                                         .split(QLatin1Char(' '));
    return words;
}

// `count` words of plausible text, the same for the same seed.
QStringList randomWords(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<qsizetype> pick(0, vocabulary().size() - 1);
    QStringList result;
    for (int i = 0; i < count; ++i) result.append(vocabulary()[pick(random)]);
    return result;
}

// Arg 0: the segment revises the transcript's last 300 words (one word in ten changed);
// arg 1: the segment is new text.
void BM_MergeSegmentIntoLongTranscript(benchmark::State& state) {
    const QStringList existing = randomWords(4500, 1);
    QStringList incoming = state.range(0) == 0 ? existing.mid(4200) : randomWords(300, 2);
    if (state.range(0) == 0)
        for (qsizetype i = 0; i < incoming.size(); i += 10) incoming[i] = QStringLiteral("changed");
    const QString existingText = existing.join(QLatin1Char(' ')), incomingText = incoming.join(QLatin1Char(' '));
    for (auto _ : state) benchmark::DoNotOptimize(OfflineTranscriptAccumulator::mergeTranscript(existingText, incomingText));
}
BENCHMARK(BM_MergeSegmentIntoLongTranscript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ThirtyMinuteDictation(benchmark::State& state) {
    constexpr double kSeconds = 30 * 60;
    constexpr int kSegmentWords = 15;
    const QStringList words = randomWords(4500, 3);
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        OfflineTranscriptAccumulator accumulator;
        QMutexLocker locker(&accumulator.lock);
        double time = 0;
        for (qsizetype first = 0; first < words.size(); first += kSegmentWords) {
            const QStringList segment = words.mid(first, kSegmentWords);
            for (qsizetype shown = 3; shown <= segment.size(); shown += 3) {  // partial results grow
                accumulator.update(segment.mid(0, shown).join(QLatin1Char(' ')), time, time + double(shown) * 0.4);
            }
            time += 6.5;  // the next segment starts after a gap: the recognizer restarted
        }
        locker.unlock();
        benchmark::DoNotOptimize(accumulator.finishWithoutFinal());
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["share_of_real_time"] = elapsed / double(state.iterations()) / kSeconds;
}
BENCHMARK(BM_ThirtyMinuteDictation)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
