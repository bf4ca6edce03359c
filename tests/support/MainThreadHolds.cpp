#include "support/MainThreadHolds.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <chrono>
#include <cxxabi.h>
#include <cstdlib>

#include <csignal>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace {
constexpr int kMostFrames = 96;
// The signal that asks the main thread for its stack: a real-time one, which nothing else here uses.
int sampleSignal() { return SIGRTMIN + 7; }

pthread_t g_mainThread;
std::array<void*, kMostFrames> g_frames;
std::atomic<int> g_frameCount{-1};  // -1 while a sample is on its way

void takeSample(int) {
    const int saved = errno;
    g_frameCount.store(backtrace(g_frames.data(), kMostFrames));
    errno = saved;
}

// Libraries whose frames mean a call to another party: the buses and the keyring's own.
bool isPeerLibrary(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    for (const char* prefix : {"libQt6DBus.so", "libdbus-1.so", "libgio-2.0.so", "libsecret-1.so", "libqt6keychain.so",
                               "libqt5keychain.so"})
        if (name.startsWith(QLatin1String(prefix))) return true;
    return name.contains(QLatin1String("keychain"), Qt::CaseInsensitive);
}

QString demangled(const char* symbol) {
    int status = 0;
    char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && readable ? readable : symbol);
    std::free(readable);
    return name;
}

// The frames of a sample that tell a wait on another party, or nothing.
QString peerFrames(int count) {
    QStringList told;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (!dladdr(g_frames[size_t(i)], &info) || !info.dli_fname) continue;
        const QString library = QString::fromLocal8Bit(info.dli_fname);
        const QString function = info.dli_sname ? demangled(info.dli_sname) : QString();
        // A member function of a store (KeychainPluginSecretStore::read(...)), not a type named in
        // a template's arguments (gather<SecretStore::Presence>(...)).
        static const QRegularExpression storeCall(QStringLiteral("(SecretStore|SecretPresence)::[A-Za-z_]\\w*\\("));
        const bool store = storeCall.match(function).hasMatch();
        if (store || isPeerLibrary(library))
            told << QStringLiteral("%1 (%2)").arg(function.isEmpty() ? QStringLiteral("?") : function.left(120),
                                                   QFileInfo(library).fileName());
    }
    return told.join(QStringLiteral(" <- "));
}
}  // namespace

MainThreadHolds::MainThreadHolds() {
    g_mainThread = pthread_self();
    void* warm[2];
    backtrace(warm, 2);  // loads the unwinder now: not inside the signal handler
    struct sigaction action {};
    action.sa_handler = takeSample;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sampleSignal(), &action, nullptr);
    m_clock.start();
    m_lastTurn = 0;
    QObject::connect(&m_turns, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest.load(), now - m_lastTurn.load());
        m_lastTurn = now;
    });
    m_turns.start(20);
    m_watchdog = std::thread([this] { watch(); });
}

MainThreadHolds::~MainThreadHolds() {
    m_stop = true;
    m_watchdog.join();
    signal(sampleSignal(), SIG_DFL);
}

void MainThreadHolds::watch() {
    qint64 heldSince = -1;   // the turn the current hold began after
    bool toldThisHold = false;
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMilliseconds));
        const qint64 last = m_lastTurn.load();
        const qint64 held = m_clock.elapsed() - last;
        if (held < kHeldMilliseconds) continue;
        if (heldSince != last) {
            heldSince = last;
            toldThisHold = false;
        }
        g_frameCount = -1;
        pthread_kill(g_mainThread, sampleSignal());
        for (int i = 0; i < 1000 && g_frameCount.load() < 0 && !m_stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int count = g_frameCount.load();
        if (count < 0) continue;  // the main thread did not run the handler in time: not sampled
        ++m_samples;
        const QString frames = peerFrames(count);
        if (frames.isEmpty() || toldThisHold) continue;
        toldThisHold = true;
        std::lock_guard locker(m_lock);
        m_waits << QStringLiteral("held %1 ms so far, in %2").arg(held).arg(frames);
    }
}

QStringList MainThreadHolds::waitsOnOthers() const {
    std::lock_guard locker(m_lock);
    return m_waits;
}

qint64 MainThreadHolds::longestHoldMilliseconds() const {
    return std::max(m_longest.load(), m_clock.elapsed() - m_lastTurn.load());
}
