// Opens the preferences window once, then switches through its ten pages twice (first
// visits create the pages, second visits show kept ones), and reports:
//   - the time the GUI thread was busy opening the window, and the longest switch;
//   - keyring calls and file opens made on the GUI thread during the switches.
// Target: no switch above 16 ms (one frame at 60 Hz), no keyring call and no file opened
// on the GUI thread during a switch.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <algorithm>
#include <memory>

#include "platform/SecretStore.h"
#include "settings/AppDefaults.h"
#include "ui/controls/Appearance.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_guiFileOpens{0};
std::atomic<int> g_guiKeyringCalls{0};
Qt::HANDLE g_guiThread = nullptr;

void noteFileOpen(const char* path) {
    if (!g_watching || QThread::currentThreadId() != g_guiThread) return;
    ++g_guiFileOpens;
    std::fprintf(stderr, "  file opened on the GUI thread: %s\n", path ? path : "?");
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Forwards to the real keyring and counts the calls made on the GUI thread.
class CountingSecretStore : public SecretStore {
public:
    explicit CountingSecretStore(SecretStore& real) : m_real(real) {}
    ReadResult read(const SecretItemQuery& query) override { return note(), m_real.read(query); }
    int update(const SecretItemQuery& query, const QByteArray& data) override { return note(), m_real.update(query, data); }
    int add(const SecretItemQuery& query, const QByteArray& data) override { return note(), m_real.add(query, data); }
    int remove(const SecretItemQuery& query) override { return note(), m_real.remove(query); }

private:
    void note() {
        if (g_watching && QThread::currentThreadId() == g_guiThread) ++g_guiKeyringCalls;
    }
    SecretStore& m_real;
};

double elapsedMs(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

}  // namespace

// File opens of Qt and our libraries pass through here (the executable exports them).
extern "C" {
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    noteFileOpen(path);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    noteFileOpen(path);
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    noteFileOpen(path);
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_guiThread = QThread::currentThreadId();
    registerAppDefaults();
    CountingSecretStore keyring(SecretStore::shared());
    SecretStore::setSharedForTesting(&keyring);
    Appearance::install();

    QElapsedTimer timer;
    timer.start();
    PreferencesWindowController controller;
    QWidget* window = controller.window();
    window->show();
    window->repaint();
    QCoreApplication::processEvents();
    const double openMs = elapsedMs(timer);

    double longest[2] = {0, 0};
    double repaintOnly = 0;
    QString slowest[2];
    g_watching = true;
    for (int round = 0; round < 2; ++round) {
        for (const PreferencesPage& page : PreferencesPageTable::pages()) {
            timer.restart();
            controller.view()->selectPage(page.id);
            window->repaint();
            QCoreApplication::processEvents();
            const double ms = elapsedMs(timer);
            if (ms > longest[round]) {
                longest[round] = ms;
                slowest[round] = page.title;
            }
            // Baseline: the same window painted again without a switch.
            timer.restart();
            window->repaint();
            QCoreApplication::processEvents();
            repaintOnly = std::max(repaintOnly, elapsedMs(timer));
        }
    }
    g_watching = false;

    std::printf("preferences window, %s platform\n", qPrintable(QGuiApplication::platformName()));
    std::printf("  first open (create, show, first paint): %.1f ms\n", openMs);
    std::printf("  longest page switch, first visits: %.1f ms (%s)\n", longest[0], qPrintable(slowest[0]));
    std::printf("  longest page switch, later visits: %.1f ms (%s)\n", longest[1], qPrintable(slowest[1]));
    std::printf("  baseline, longest repaint of the same window without a switch: %.1f ms\n", repaintOnly);
    std::printf("  keyring calls on the GUI thread during switches: %d\n", g_guiKeyringCalls.load());
    std::printf("  files opened on the GUI thread during switches: %d\n", g_guiFileOpens.load());
    const bool met = longest[0] <= 16 && longest[1] <= 16 && g_guiKeyringCalls == 0 && g_guiFileOpens == 0;
    std::printf("  target (no switch above 16 ms, no keyring or file access): %s\n", met ? "met" : "NOT met");
    SecretStore::setSharedForTesting(nullptr);
    return 0;
}
