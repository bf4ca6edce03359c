// The support report of a full history (100 entries, ten attempt blocks printed) against
// the floor of formatting the same values with QString::arg alone, in the same run.
// Target: the report within 2x its floor.
#include "diagnostics/SupportReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Builds one fixed input: 100 history entries, each a minute older than the last, with durations
// and word counts rising by one per entry.
SupportReportInputs inputs() {
    SupportReportInputs in;
    in.generatedAt = QDateTime::currentDateTimeUtc();
    in.shortVersion = QStringLiteral("0.1.0");
    in.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm); kernel Linux 6.1.0");
    in.architecture = QStringLiteral("x86_64");
    in.localeName = QStringLiteral("en_US");
    in.soundServerAnswers = in.onDeviceModelInstalled = true;
    in.engineTitle = QStringLiteral("Apple Speech Recognizer (Local Offline)");
    in.measuredSampleRate = 48000;
    in.measuredChannels = 1;
    in.paste.lastDate = in.generatedAt;
    in.selectedModelTitle = QStringLiteral("Fast — Base Multilingual");
    in.compressionRatioThreshold = 2.4f;
    in.logProbabilityThreshold = -1.0f;
    in.firstTokenLogProbabilityThreshold = -1.5f;
    in.noSpeechThreshold = 0.6f;
    in.totalDuration = 4000;
    in.totalCost = 0.125;
    for (int i = 0; i < 100; ++i) {
        HistoryItem item;
        item.date = in.generatedAt.addSecs(-60 * i);
        item.duration = 3.5 + i;
        item.wordCount = 20 + i;
        item.engine = QStringLiteral("Local Whisper");
        TranscriptionDiagnostics d;
        d.processingDuration = 0.8;
        d.audioFileSize = 480000;
        d.sampleRate = 48000;
        d.channelCount = 1;
        d.segmentCount = 3;
        // Diagnostics are set only when i is not a multiple of 3, so among the first ten entries
        // 0, 3, 6 and 9 have none.
        if (i % 3) item.diagnostics = d;
        in.history << item;
    }
    return in;
}

// The same values in the same number of lines, each line from one QString::arg pattern.
QString floor(const SupportReportInputs& in) {
    // The floor is built from the same inputs, so both timed paths read identical data.
    QStringList lines;
    const QString pattern = QStringLiteral("%1%2");
    for (int i = 0; i < 62; ++i)
        lines << pattern.arg(QStringLiteral("Label of a fixed line: "), QString::number(in.totalWords + i));
    // At most ten history blocks, matching the ten attempt blocks the report prints; a shorter
    // history gives fewer blocks.
    for (qsizetype i = 0; i < std::min<qsizetype>(10, in.history.size()); ++i) {
        const HistoryItem& item = in.history.at(i);
        lines << QString() << QStringLiteral("Recent attempt %1:").arg(i + 1)
              << QStringLiteral("  Date: %1").arg(item.date.toString(Qt::ISODate))
              << QStringLiteral("  Provider: %1").arg(item.engine)
              << QStringLiteral("  Audio duration: %1 seconds").arg(item.duration, 0, 'f', 2)
              << QStringLiteral("  Word count: %1").arg(item.wordCount)
              << QStringLiteral("  Enrichment state: %1").arg(QStringLiteral("Not requested"));
        // An entry with diagnostics gets 12 lines and one without gets a single line, so the first
        // ten entries give 6×12 + 4×1 = 76 lines.
        for (int k = 0; k < (item.diagnostics ? 12 : 1); ++k)
            lines << QStringLiteral("  Diagnostic line %1: %2").arg(k).arg(0.8, 0, 'f', 2);
    }
    // The trailing newline is added after the join, so the text ends the same way as a report
    // whose last line is terminated.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

template <typename F>
double medianMicroseconds(F&& work, int rounds, int perRound) {
    std::vector<double> times;
    // The summed result sizes keep each call's output in use, so the calls cannot be dropped as
    // dead work.
    qsizetype sink = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < perRound; ++i) sink += work().size();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0 / perRound);
    }
    std::sort(times.begin(), times.end());
    // Sizes are never negative, so this never prints; it only makes `sink` an observable value.
    if (sink < 0) std::puts("");
    return times[times.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const SupportReportInputs in = inputs();
    // Warm both paths once so that neither pays for first use.
    makeSupportReport(in);
    floor(in);
    const double report = medianMicroseconds([&] { return makeSupportReport(in); }, 15, 200);
    const double base = medianMicroseconds([&] { return floor(in); }, 15, 200);
    // The report's median is divided by the floor's, both taken in this run, so machine speed
    // cancels out of the ratio.
    const double ratio = report / base;
    std::printf("makeSupportReport, 100 history entries: %.1f us\n", report);
    std::printf("QString::arg floor, same values:        %.1f us\n", base);
    std::printf("ratio %.2fx (target <= 2.00x): %s\n", ratio, ratio <= 2.0 ? "met" : "MISSED");
    // The exit status is nonzero exactly when the ratio is above 2.0, so a script running the
    // benchmark can fail on it.
    return ratio <= 2.0 ? 0 : 1;
}
