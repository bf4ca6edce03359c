#include "support/PrivateMutter.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
// Mutter runs this once it is ready, with DISPLAY, WAYLAND_DISPLAY and XAUTHORITY set for
// its clients; the line it prints is all we need of it. It then stays, as mutter ends
// when its command ends.
constexpr char kAnnounce[] =
    "printf 'MUTTER %s %s %s %s\\n' \"$DISPLAY\" \"$WAYLAND_DISPLAY\" \"$XAUTHORITY\" \"$DBUS_SESSION_BUS_ADDRESS\"; "
    "exec sleep 2147483647";
}  // namespace

bool PrivateMutter::installed() {
    return !QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty();
}

PrivateMutter::PrivateMutter() : m_runtime(QDir::tempPath() + QStringLiteral("/vellicor-mutter-XXXXXX")) {
    if (!installed() || !m_runtime.isValid()) return;
    const QByteArray runtime = QFile::encodeName(m_runtime.path());
    ::chmod(runtime.constData(), 0700);
    int announced[2];
    if (pipe2(announced, O_CLOEXEC) != 0) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, announced[1], 1);
    const QByteArray log = runtime + "/mutter.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // stopped as a whole group

    // Only what mutter needs of ours: its own runtime folder, and settings kept in memory.
    QList<QByteArray> environment = {"PATH=" + qgetenv("PATH"), "HOME=" + qgetenv("HOME"),
                                     "XDG_RUNTIME_DIR=" + runtime, "GSETTINGS_BACKEND=memory",
                                     "XDG_CURRENT_DESKTOP=GNOME", "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (QByteArray& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    QList<QByteArray> arguments = {"dbus-run-session", "--",        "mutter",          "--headless",
                                   "--wayland",        "--virtual-monitor", "1280x800", "--",
                                   "sh",               "-c",        kAnnounce};
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(announced[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(announced[0]);
        return;
    }
    // Read until mutter's command announces the session, or the pipe closes (mutter ended):
    // a slow start on a busy machine is covered by the test's own time-out.
    QByteArray line;
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(announced[0], &byte, 1)) == 1 || (got < 0 && errno == EINTR)) {
        if (got != 1) continue;
        if (byte != '\n') {
            line.append(byte);
            continue;
        }
        if (line.startsWith("MUTTER ")) break;
        line.clear();  // something else mutter printed
    }
    close(announced[0]);
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 5 || fields[0] != "MUTTER" || fields[1].isEmpty() || fields[2].isEmpty()) return;
    m_waylandDisplay = fields[2].startsWith('/') ? fields[2] : runtime + '/' + fields[2];
    m_xauthority = fields[3];
    m_busAddress = fields[4];
    m_display = fields[1];
}

PrivateMutter::~PrivateMutter() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}
