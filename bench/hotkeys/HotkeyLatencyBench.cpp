// Hotkey latency through the real X server, and the listeners' wake-ups while idle.
// Run inside the test session: tools/build bench && cd build/bench &&
//   ../../tools/with-services bench/hotkeys/bench_hotkeys
//
// KeyEventToCallback/<path>: from sending a key press with XTest until the hotkey callback
// runs (median and 95th percentile in ms; target: median ≤ 5 ms, `median_vs_target` ≤ 1).
// `median_vs_roundtrip` compares the median with one bare X server round trip.
// IdleWakeups: context switches of the main thread per second while the listeners wait and
// no key is pressed (target 0: they block on their sockets, nothing polls).
#include "hotkeys/HotkeyManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {
constexpr double kTargetMilliseconds = 5.0;

// A connection that sends keys; `separate` gives it a master keyboard of its own, which the
// key-event monitor treats like a physical keyboard.
class KeySender {
public:
    explicit KeySender(bool separate) : m_display(XOpenDisplay(nullptr)) {
        if (!m_display || !separate) return;
        QByteArray name = "vellicor-bench-" + QByteArray::number(getpid());
        XIAddMasterInfo add{XIAddMaster, name.data(), True, True};
        XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(m_display, False);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllMasterDevices, &count);
        for (int i = 0; i < count; ++i)
            if (name + " pointer" == devices[i].name) {
                XISetClientPointer(m_display, None, devices[i].deviceid);
                m_master = devices[i].attachment;
            }
        XIFreeDeviceInfo(devices);
        XSync(m_display, False);
    }
    ~KeySender() {
        if (!m_display) return;
        if (m_master >= 0) {
            XIRemoveMasterInfo remove{XIRemoveMaster, m_master, XIFloating, 0, 0};
            XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        }
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void key(const char* name, bool press, bool wait = true) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XStringToKeysym(name)), press, CurrentTime);
        if (wait) XSync(m_display, False);
        else XFlush(m_display);
    }
    double roundTripMilliseconds() {
        QElapsedTimer timer;
        timer.start();
        XSync(m_display, False);
        return double(timer.nsecsElapsed()) / 1e6;
    }

private:
    Display* m_display;
    int m_master = -1;
};

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[size_t(fraction * double(samples.size() - 1))];
}

void waitFor(const bool& flag) {
    while (!flag) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// path 0: a system-wide combination (Control+Alt+Space, a passive grab);
// path 1: a recorded Fn combination (Menu+K, XInput2 raw events).
void KeyEventToCallback(benchmark::State& state) {
    const bool throughMonitor = state.range(0) == 1;
    KeySender sender(throughMonitor);
    if (!sender.isOpen()) {
        state.SkipWithError("no X display: run inside tools/with-services");
        return;
    }
    HotkeyManager manager(GlobalHotkeys::create(), KeyEventMonitor::create());
    bool fired = false;
    manager.onTrigger = [&fired] { fired = true; };
    const QList<const char*> modifiers =
        throughMonitor ? QList<const char*>{"Menu"} : QList<const char*>{"Control_L", "Alt_L"};
    const char* key = throughMonitor ? "k" : "space";
    if (throughMonitor) manager.registerFnCombination(40, ModifierFlag::function);
    else manager.registerCarbonHotKey(49, 0x1800);

    std::vector<double> samples, roundTrips;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* modifier : modifiers) sender.key(modifier, true);
        roundTrips.push_back(sender.roundTripMilliseconds());
        fired = false;
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        sender.key(key, true, false);
        waitFor(fired);
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);

        state.PauseTiming();
        sender.key(key, false);
        for (const char* modifier : modifiers) sender.key(modifier, false);
        state.ResumeTiming();
    }
    manager.unregister();
    const double median = percentile(samples, 0.5);
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["median_vs_target"] = median / kTargetMilliseconds;
    state.counters["median_vs_roundtrip"] = median / std::max(percentile(roundTrips, 0.5), 1e-6);
}
BENCHMARK(KeyEventToCallback)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Context switches of one second of event loop: with the listeners minus without them.
void IdleWakeups(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run inside tools/with-services");
        return;
    }
    auto idleSecond = [] {
        const long before = contextSwitches();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        return contextSwitches() - before;
    };
    HotkeyManager combination(GlobalHotkeys::create(), KeyEventMonitor::create());
    HotkeyManager modifier(GlobalHotkeys::create(), KeyEventMonitor::create());
    double extra = 0;
    for (auto _ : state) {
        const long baseline = idleSecond();
        combination.registerCarbonHotKey(49, 0x1800);
        modifier.registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
        QCoreApplication::processEvents();
        const long listening = idleSecond();
        combination.unregister();
        modifier.unregister();
        extra += double(std::max(0L, listening - baseline));
    }
    state.counters["extra_wakeups_per_s"] = extra / double(state.iterations());
}
BENCHMARK(IdleWakeups)->Iterations(3)->Unit(benchmark::kSecond);
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
