// The watch folder under a drop of 1000 files at once:
//   - time from the last file written until all 1000 are queued (waits of the stability
//     rule set to 0, so the figure is the cost of the scans), against listing the same
//     folder with QDir (names, sizes and dates) twice, as the two scans do, in the same run;
//   - memory: resident growth from the drop to all queued, and the peak;
//   - wake-ups while the watched folder is idle: context switches of every thread over
//     three seconds, with the watch running and with it stopped.
// Targets: queued within 3x of the listing; no wake-ups while idle.
#include "automation/WatchFolderManager.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kFiles = 1000;

qint64 statusValue(const char* field) {  // kB
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
}

qint64 contextSwitches() {
    qint64 total = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.split(':').last().trimmed().toLongLong();
    }
    return total;
}

void spin(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

qint64 idleWakeups() {
    spin(200);
    const qint64 before = contextSwitches();
    // Blocks in the event loop as an idle application does.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    return contextSwitches() - before;
}
}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QCoreApplication application(argc, argv);
    Defaults settings;
    Defaults::setStandardForTesting(&settings);

    const QString folder = home.path() + QStringLiteral("/watch");
    WatchFolderManager manager(WatchFolderManager::Timing{0.0, 0.0, 1.0});
    // The core takes the first file and keeps it: the rest stay queued.
    manager.setFileJobRunnerForTesting([](const QString&, std::function<void(bool)>) {
        return WatchFolderManager::JobStart::accepted;
    });
    manager.useFolder(folder);
    manager.startWatching();
    spin(100);

    const qint64 residentBefore = statusValue("VmRSS:");
    const QByteArray audio(4096, 'a');
    for (int i = 0; i < kFiles; ++i) {
        QFile file(folder + QStringLiteral("/recording %1.wav").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size()) return 1;
    }
    QElapsedTimer queued;
    queued.start();
    while (manager.queuedCount() < kFiles && queued.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double queuedMs = queued.nsecsElapsed() / 1e6;
    const qint64 residentGrowth = statusValue("VmRSS:") - residentBefore;
    if (manager.queuedCount() != kFiles) {
        std::fprintf(stderr, "only %d of %d files were queued\n", manager.queuedCount(), kFiles);
        return 1;
    }

    QElapsedTimer listing;
    listing.start();
    qint64 seen = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& entry : entries) seen += entry.size() + entry.lastModified().toMSecsSinceEpoch() % 2;
    }
    const double listingMs = listing.nsecsElapsed() / 1e6;

    const qint64 wakeupsWatching = idleWakeups();
    manager.stopWatching(true);
    const qint64 wakeupsStopped = idleWakeups();

    std::printf("files dropped at once:        %d\n", kFiles);
    std::printf("until all queued:             %.1f ms\n", queuedMs);
    std::printf("baseline QDir listing x2:     %.1f ms  (ratio %.2f, %lld)\n", listingMs, queuedMs / listingMs,
                static_cast<long long>(seen % 2));
    std::printf("resident growth until queued: %lld kB (peak resident %lld kB)\n", static_cast<long long>(residentGrowth),
                static_cast<long long>(statusValue("VmHWM:")));
    std::printf("idle wake-ups in 3 s:         %lld watching, %lld stopped\n", static_cast<long long>(wakeupsWatching),
                static_cast<long long>(wakeupsStopped));
    Defaults::setStandardForTesting(nullptr);
    return 0;
}
