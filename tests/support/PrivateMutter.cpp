#include "support/PrivateMutter.h"

#include "support/AnnouncedCompositor.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>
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
}  // namespace

bool PrivateMutter::installed() {
    return !QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty();
}

PrivateMutter::PrivateMutter() : m_runtime(QDir::tempPath() + QStringLiteral("/vellicor-mutter-XXXXXX")) {
    if (!installed() || !m_runtime.isValid()) return;
    const QByteArray runtime = QFile::encodeName(m_runtime.path());
    ::chmod(runtime.constData(), 0700);
    // Only what mutter needs of ours: its own runtime folder, and settings kept in memory.
    const QList<QByteArray> environment = {"PATH=" + qgetenv("PATH"), "HOME=" + qgetenv("HOME"),
                                           "XDG_RUNTIME_DIR=" + runtime, "GSETTINGS_BACKEND=memory",
                                           "XDG_CURRENT_DESKTOP=GNOME", "LANG=C.UTF-8"};
    const QList<QByteArray> arguments = {"dbus-run-session", "--",        "mutter",          "--headless",
                                         "--wayland",        "--virtual-monitor", "1280x800", "--",
                                         "sh",               "-c",        kAnnounce};
    const std::optional<QList<QByteArray>> fields =
        startAnnouncedCompositor(arguments, environment, runtime + "/mutter.log", "MUTTER", m_pid);
    if (!fields || fields->size() != 4 || fields->at(0).isEmpty() || fields->at(1).isEmpty()) return;
    m_waylandDisplay = fields->at(1).startsWith('/') ? fields->at(1) : runtime + '/' + fields->at(1);
    m_xauthority = fields->at(2);
    m_busAddress = fields->at(3);
    m_display = fields->at(0);
}

PrivateMutter::~PrivateMutter() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}
