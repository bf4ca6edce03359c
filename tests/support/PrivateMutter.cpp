#include "support/PrivateMutter.h"

#include "support/AnnouncedCompositor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Mutter runs this once it is ready, with DISPLAY, WAYLAND_DISPLAY and XAUTHORITY set for
// its clients; the line it prints is all we need of it. It then stays, as mutter ends
// when its command ends.
constexpr char kAnnounce[] =
    "printf 'MUTTER %s %s %s %s\\n' \"$DISPLAY\" \"$WAYLAND_DISPLAY\" \"$XAUTHORITY\" \"$DBUS_SESSION_BUS_ADDRESS\"; "
    "exec sleep 2147483647";

// GNOME Shell asks the system bus for the login manager where systemd's seats folder exists,
// and does not start without an answer: it gets a system bus of its own, with nothing on it.
constexpr char kShellWithSystemBus[] =
    "mkfifo \"$XDG_RUNTIME_DIR/system-bus-address\" || exit 1; "
    "dbus-daemon --config-file=\"$XDG_RUNTIME_DIR/system-bus.conf\" --nofork --nopidfile --print-address=3 "
    "3>\"$XDG_RUNTIME_DIR/system-bus-address\" & "
    "read -r address < \"$XDG_RUNTIME_DIR/system-bus-address\" || exit 1; "
    "export DBUS_SYSTEM_BUS_ADDRESS=\"$address\"; "
    "exec gnome-shell --headless --wayland --virtual-monitor 1280x800";

constexpr char kExtension[] = "clipboard-reader@tests.vellicor";

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
}  // namespace

bool PrivateMutter::installed(Session session) {
    const QString compositor = session == Session::mutter ? QStringLiteral("mutter") : QStringLiteral("gnome-shell");
    return !QStandardPaths::findExecutable(compositor).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

PrivateMutter::PrivateMutter(Session session) : m_runtime(QDir::tempPath() + QStringLiteral("/vellicor-mutter-XXXXXX")) {
    if (!installed(session) || !m_runtime.isValid()) return;
    ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
    if (session == Session::mutter) startMutter();
    else startGnomeShell();
}

void PrivateMutter::takeAddresses(const QList<QByteArray>& fields) {
    // DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and the session bus's address, in that order.
    if (fields.size() != 4 || fields[0].isEmpty() || fields[1].isEmpty()) return;
    const QByteArray runtime = QFile::encodeName(m_runtime.path());
    m_waylandDisplay = fields[1].startsWith('/') ? fields[1] : runtime + '/' + fields[1];
    m_xauthority = fields[2];
    m_busAddress = fields[3];
    m_display = fields[0];
}

bool PrivateMutter::startMutter() {
    const QByteArray runtime = QFile::encodeName(m_runtime.path());
    // Only what mutter needs of ours: its own runtime folder, and settings kept in memory.
    const QList<QByteArray> environment = {"PATH=" + qgetenv("PATH"), "HOME=" + qgetenv("HOME"),
                                           "XDG_RUNTIME_DIR=" + runtime, "GSETTINGS_BACKEND=memory",
                                           "XDG_CURRENT_DESKTOP=GNOME", "LANG=C.UTF-8"};
    const QList<QByteArray> arguments = {"dbus-run-session", "--",        "mutter",          "--headless",
                                         "--wayland",        "--virtual-monitor", "1280x800", "--",
                                         "sh",               "-c",        kAnnounce};
    const std::optional<QList<QByteArray>> fields =
        startAnnouncedCompositor(arguments, environment, logPath(), "MUTTER", m_pid);
    if (fields) takeAddresses(*fields);
    return isRunning();
}

bool PrivateMutter::startGnomeShell() {
    const QString runtime = m_runtime.path();
    // The extension as a user installs one, enabled in the shell's settings (kept in a file of
    // the session's own), with user extensions allowed.
    const QString source = QStringLiteral(VELLICOR_SOURCE_DIR "/tests/support/gnome-shell-extension/") + QLatin1String(kExtension);
    const QString installed = runtime + QStringLiteral("/data/gnome-shell/extensions/") + QLatin1String(kExtension);
    for (const QString& name : {QStringLiteral("metadata.json"), QStringLiteral("extension.js")}) {
        QFile file(source + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly) || !writeFile(installed + QLatin1Char('/') + name, file.readAll())) return false;
    }
    const QByteArray settings = "[org/gnome/shell]\nenabled-extensions=['" + QByteArray(kExtension) +
                                "']\ndisable-user-extensions=false\n";
    if (!writeFile(runtime + QStringLiteral("/config/glib-2.0/settings/keyfile"), settings)) return false;
    const QByteArray busConfig =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>system</type><listen>unix:path=" +
        QFile::encodeName(runtime) +
        "/system-bus</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
        "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!writeFile(runtime + QStringLiteral("/system-bus.conf"), busConfig)) return false;

    const QByteArray folder = QFile::encodeName(runtime);
    if (!spawnCompositor({"dbus-run-session", "--", "sh", "-c", kShellWithSystemBus},
                         {"PATH=" + qgetenv("PATH"), "HOME=" + qgetenv("HOME"), "XDG_RUNTIME_DIR=" + folder,
                          "XDG_DATA_HOME=" + folder + "/data", "XDG_CONFIG_HOME=" + folder + "/config",
                          "GSETTINGS_BACKEND=keyfile", "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland",
                          "LANG=C.UTF-8", "VELLICOR_TEST_SHELL_REPORT=" + shellReportPath()},
                         logPath(), m_pid))
        return false;
    // The extension says "ready" with the session's addresses once the shell has started; a
    // shell that ended says nothing more. A slow start on a busy machine is covered by the
    // test's own time-out.
    QFile report(QString::fromLocal8Bit(shellReportPath()));
    while (!m_reaped && waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (report.exists() && report.open(QIODevice::ReadOnly)) {
            const QByteArray written = report.readAll();
            for (const QByteArray& line : written.left(written.lastIndexOf('\n')).split('\n')) {
                if (!line.startsWith("ready ")) continue;
                takeAddresses(line.mid(6).split(' '));
                return isRunning();
            }
            report.close();
        }
        QThread::msleep(50);
    }
    m_reaped = true;  // the session ended; what it started may still run in its group
    return false;
}

PrivateMutter::~PrivateMutter() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    if (!m_reaped) waitpid(m_pid, nullptr, 0);
}
