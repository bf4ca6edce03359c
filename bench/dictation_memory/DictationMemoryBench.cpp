// Resident memory over a day's use: 50 dictations in a row through the application delegate,
// for each engine (on the device, Local Whisper on a small random-weight model, OpenAI against a
// loopback HTTPS peer), 20 files dropped into the watch folder and 20 sent by the command line's
// transcribe to the running application, each on 3.3 s of recorded speech. Reports the resident
// memory after the first and after the last, and their ratio.
// Target: ratio <= 1.2 for each (memory freed after a dictation goes back, or is reused). The
// median time of one dictation is given too: run once more with VELLICOR_PLAIN_ALLOCATOR=1 to
// weigh the allocator's setting (see FreedMemory.h) against glibc's own.
//   tools/build bench && cd build/bench && ../../tools/with-services bench/dictation_memory/bench_dictation_memory
// Each engine runs in a process of its own, started at the same memory. Arguments: the number
// of dictations (50), of files (20, for the watch folder and the command each), and one engine
// (onDevice, localWhisper, cloud, watchFolder, command) to run it in this process.
#include "pipeline/DictationMemory.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using DictationMemory::Engine;

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toUtf8() + "/" + variable);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int dictations = arguments.size() > 1 ? arguments[1].toInt() : 50;
    const int files = arguments.size() > 2 ? arguments[2].toInt() : 20;
    const QString only = arguments.value(3);

    const QString speech = DictationMemory::librivoxSentence();
    if (speech.isEmpty()) {
        std::fprintf(stderr, "needs pocketsphinx-testdata (its LibriVox recordings)\n");
        return 2;
    }
    const struct {
        Engine engine;
        const char* key;
    } rows[] = {{Engine::onDevice, "onDevice"}, {Engine::localWhisper, "localWhisper"}, {Engine::cloud, "cloud"},
                {Engine::watchFolder, "watchFolder"}, {Engine::command, "command"}};
    if (only.isEmpty()) {
        std::printf("%-30s %6s %12s %12s %12s %12s %7s %10s\n", "engine", "runs", "at start", "after 1", "after half",
                    "after all", "ratio", "median");
        std::fflush(stdout);
        int status = 0;
        for (const auto& row : rows) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QString::number(dictations), QString::number(files), QLatin1String(row.key)});
            child.waitForFinished(-1);
            status |= child.exitCode();
        }
        return status;
    }
    for (const auto& row : rows) {
        if (only != QLatin1String(row.key)) continue;
        const double atStart = DictationMemory::residentMiB();
        const int runs = row.engine == Engine::watchFolder || row.engine == Engine::command ? files : dictations;
        const DictationMemory::Figures figures = DictationMemory::run(row.engine, runs, speech);
        if (!figures.failure.isEmpty() || figures.residentMiB.size() < 2) {
            std::printf("%-30s failed: %s\n", DictationMemory::name(row.engine), qPrintable(figures.failure));
            return 1;
        }
        const std::vector<double>& rss = figures.residentMiB;
        std::printf("%-30s %6zu %8.1f MiB %8.1f MiB %8.1f MiB %8.1f MiB %7.2f %8.3f s%s\n",
                    DictationMemory::name(row.engine), rss.size(), atStart, rss.front(), rss[rss.size() / 2], rss.back(),
                    figures.ratio(), figures.medianSeconds(), figures.ratio() > 1.2 ? "  (over 1.2)" : "");
        if (qEnvironmentVariableIsSet("BENCH_EACH")) {  // every figure, for a look at where it grew
            for (const double mib : rss) std::printf(" %.1f", mib);
            std::printf("\n");
        }
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "no engine %s\n", qPrintable(only));
    return 2;
}
