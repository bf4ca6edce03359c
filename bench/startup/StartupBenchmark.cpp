// Starts vellicor and the tray baseline one after the other and measures, for each:
//   - start-up to tray-ready: from the start of the process until its icon sits in the tray
//     host (a new mapped window inside the host's panel);
//   - idle resident memory (VmRSS) two seconds after that;
//   - wake-ups while idle: context switches of all its threads over three idle seconds.
// Reported as ratios of vellicor to the baseline, measured in the same run, and also to the
// baseline with vellicor's libraries preloaded (what the libraries cost apart from the app).
// Targets: start-up <= 1.5x, memory <= 1.3x, no wake-ups while idle.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Measurement {
    double startupSeconds = 0;
    double residentKiB = 0;
    double idleWakeups = 0;
};

bool isTrayPanel(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool panel = hint.res_name && hint.res_class && qstrcmp(hint.res_name, "panel") == 0 &&
                       qstrcmp(hint.res_class, "trayer") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return panel;
}

Window findTrayPanel(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
            if (isTrayPanel(display, children[i])) found = children[i];
        if (children) XFree(children);
    }
    return found;
}

// The mapped icon windows inside the tray host's panel.
QSet<Window> mappedIcons(Display* display, Window panel) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    QSet<Window> mapped;
    if (XQueryTree(display, panel, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                mapped.insert(children[i]);
        }
        if (children) XFree(children);
    }
    return mapped;
}

// Sum over the process's threads of a counter line in /proc/<pid>/task/<tid>/status.
double threadCounterSum(qint64 pid, const QByteArray& field) {
    double sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field)) sum += line.mid(field.size()).trimmed().toDouble();
    }
    return sum;
}

double residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

double contextSwitches(qint64 pid) {
    return threadCounterSum(pid, "voluntary_ctxt_switches:") + threadCounterSum(pid, "nonvoluntary_ctxt_switches:");
}

// An icon window of an earlier run may vanish between listing the panel's children and
// asking for its attributes: that request then fails (BadWindow), which must not end the
// benchmark as Xlib's default handler would. A failed request reads as "not mapped".
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// `preload`: a library loaded into the process before its own (LD_PRELOAD), or empty.
std::optional<Measurement> measure(const QString& executable, const QString& preload = {}) {
    XSetErrorHandler(ignoreXErrors);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Window panel = findTrayPanel(display);
    if (!panel) {
        XCloseDisplay(display);
        return std::nullopt;
    }
    // Icons of earlier runs may still be leaving: only a window not seen before counts.
    const QSet<Window> iconsBefore = mappedIcons(display, panel);

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    if (!preload.isEmpty()) environment.insert(QStringLiteral("LD_PRELOAD"), preload);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());

    Measurement result;
    const Clock::time_point start = Clock::now();
    process.start(executable, {});
    bool ready = false;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (!(mappedIcons(display, panel) - iconsBefore).isEmpty()) {
            ready = true;
            break;
        }
        QThread::usleep(500);
    }
    result.startupSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    XCloseDisplay(display);

    if (ready) {
        const qint64 pid = process.processId();
        QThread::sleep(2);  // let start-up's delayed work finish
        result.residentKiB = residentKiB(pid);
        const double before = contextSwitches(pid);
        QThread::sleep(3);
        result.idleWakeups = contextSwitches(pid) - before;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    if (!ready) return std::nullopt;
    return result;
}

struct Totals {
    Measurement vellicor;
    Measurement baseline;
    Measurement baselineWithLibraries;
    int runs = 0;
};

void add(Measurement& total, const Measurement& one) {
    total.startupSeconds += one.startupSeconds;
    total.residentKiB += one.residentKiB;
    total.idleWakeups += one.idleWakeups;
}

Totals g_totals;

void BM_StartupAgainstTrayBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const std::optional<Measurement> baseline = measure(QStringLiteral(BASELINE_EXECUTABLE));
        const std::optional<Measurement> vellicor = measure(QStringLiteral(VELLICOR_EXECUTABLE));
        // The baseline again, with the application's core library and everything it links
        // loaded: tells the cost of the libraries apart from the application's own work.
        const std::optional<Measurement> baselineWithLibraries =
            measure(QStringLiteral(BASELINE_EXECUTABLE), QStringLiteral(VELLICOR_CORE_LIBRARY));
        if (!baseline || !vellicor || !baselineWithLibraries) {
            state.SkipWithError("no tray host, or an icon never reached it (run inside tools/with-services)");
            return;
        }
        state.SetIterationTime(vellicor->startupSeconds);
        add(g_totals.vellicor, *vellicor);
        add(g_totals.baseline, *baseline);
        add(g_totals.baselineWithLibraries, *baselineWithLibraries);
        ++g_totals.runs;
    }
    const double runs = g_totals.runs;
    state.counters["startup_ms"] = 1000 * g_totals.vellicor.startupSeconds / runs;
    state.counters["baseline_startup_ms"] = 1000 * g_totals.baseline.startupSeconds / runs;
    state.counters["startup_ratio"] = g_totals.vellicor.startupSeconds / g_totals.baseline.startupSeconds;
    state.counters["rss_MiB"] = g_totals.vellicor.residentKiB / runs / 1024;
    state.counters["baseline_rss_MiB"] = g_totals.baseline.residentKiB / runs / 1024;
    state.counters["rss_ratio"] = g_totals.vellicor.residentKiB / g_totals.baseline.residentKiB;
    state.counters["idle_wakeups_3s"] = g_totals.vellicor.idleWakeups / runs;
    state.counters["baseline_idle_wakeups_3s"] = g_totals.baseline.idleWakeups / runs;
    state.counters["startup_ratio_vs_baseline_with_libraries"] =
        g_totals.vellicor.startupSeconds / g_totals.baselineWithLibraries.startupSeconds;
    state.counters["rss_ratio_vs_baseline_with_libraries"] =
        g_totals.vellicor.residentKiB / g_totals.baselineWithLibraries.residentKiB;
}
BENCHMARK(BM_StartupAgainstTrayBaseline)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_totals.runs == 0) return 1;
    const double startupRatio = g_totals.vellicor.startupSeconds / g_totals.baseline.startupSeconds;
    const double memoryRatio = g_totals.vellicor.residentKiB / g_totals.baseline.residentKiB;
    const double wakeups = g_totals.vellicor.idleWakeups / g_totals.runs;
    const bool met = startupRatio <= 1.5 && memoryRatio <= 1.3 && wakeups < 1.0;
    std::printf("start-up %.2fx (target <= 1.5x), memory %.2fx (target <= 1.3x), idle wake-ups %.1f per 3 s "
                "(target 0): %s\n",
                startupRatio, memoryRatio, wakeups, met ? "targets met" : "TARGETS MISSED");
    std::printf("against the baseline with the same libraries loaded: start-up %.2fx, memory %.2fx\n",
                g_totals.vellicor.startupSeconds / g_totals.baselineWithLibraries.startupSeconds,
                g_totals.vellicor.residentKiB / g_totals.baselineWithLibraries.residentKiB);
    return met ? 0 : 1;
}
