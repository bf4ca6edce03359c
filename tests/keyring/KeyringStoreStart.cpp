// One start of the application's keyring, as the application makes it: the desktop's names
// settled before any thread, then a key read as a page does at launch, while threads read the
// environment. Its argument names the start (the application's name, which the keyring library
// gives KWallet, and the key's service). It runs until the test that started it ends it; each
// line on its standard input asks what it saw, answered on its standard output:
//   "environment: unchanged" or "environment: changed" (after the start: any variable set,
//   unset or put back, by any thread), then "child: NAME=value" or "child: NAME unset" for each
//   desktop name a program it starts sees, then "report: end".
#include "platform/KeyringDesktopNames.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
const char* const kDesktopNames[] = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"};
// Names the desktop's libraries read from their own threads: none of them ever changes here.
const char* const kWatchedNames[] = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                     "KDE_SESSION_VERSION", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME"};

// The environment's entries as glibc keeps them: a set, unset or put-back variable changes the
// array or one of its pointers, even when the value it ends with is the one it had.
struct EnvironmentShape {
    char** array = nullptr;
    std::vector<const char*> entries;
    static EnvironmentShape now() {
        EnvironmentShape shape{environ, {}};
        for (char** entry = environ; entry && *entry; ++entry) shape.entries.push_back(*entry);
        return shape;
    }
    bool operator==(const EnvironmentShape&) const = default;
};

std::atomic<bool> g_readerSawChange{false};

std::optional<std::string> valueOf(const char* name) {
    const char* value = ::getenv(name);  // glibc's own, as GLib, libdbus and Xlib read it
    return value ? std::optional<std::string>(value) : std::nullopt;
}
}  // namespace

int main(int argc, char** argv) {
    KeyringDesktopNames::settle();
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const EnvironmentShape atStart = EnvironmentShape::now();
    std::vector<std::optional<std::string>> startValues;
    for (const char* name : kWatchedNames) startValues.push_back(valueOf(name));

    for (int reader = 0; reader < 6; ++reader) {
        std::thread([startValues] {
            for (;;) {
                for (size_t i = 0; i < std::size(kWatchedNames); ++i)
                    if (valueOf(kWatchedNames[i]) != startValues[i]) g_readerSawChange = true;
                // Not spinning: the start must answer the bus at once (the library waits half a
                // second for kwalletd5's first answer), also on a busy machine.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
    }

    const QString name = QString::fromLocal8Bit(argv[1]);
    QCoreApplication::setApplicationName(name);
    std::thread([name] { SecretStore::shared().read(SecretItemQuery{name, QStringLiteral("key"), {}}); }).detach();

    QSocketNotifier questions(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&questions, &QSocketNotifier::activated, [&] {
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) {
            questions.setEnabled(false);
            return;
        }
        const bool unchanged = EnvironmentShape::now() == atStart && !g_readerSawChange;
        std::printf("environment: %s\n", unchanged ? "unchanged" : "changed");
        QProcess child;
        child.setProcessEnvironment(KeyringDesktopNames::forChildProcesses());
        child.start(QStringLiteral("/usr/bin/env"), {});
        child.waitForFinished(-1);
        const QList<QByteArray> seen = child.readAllStandardOutput().split('\n');
        for (const char* desktopName : kDesktopNames) {
            const QByteArray prefix = QByteArray(desktopName) + '=';
            const auto found = std::find_if(seen.begin(), seen.end(), [&](const QByteArray& l) { return l.startsWith(prefix); });
            if (found == seen.end()) std::printf("child: %s unset\n", desktopName);
            else std::printf("child: %s\n", found->constData());
        }
        std::printf("report: end\n");
        std::fflush(stdout);
    });
    return app.exec();
}
