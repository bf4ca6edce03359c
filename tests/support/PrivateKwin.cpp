#include "support/PrivateKwin.h"

#include "support/AnnouncedCompositor.h"

#include <QDir>
#include <QList>
#include <QStandardPaths>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr char kKwin[] = "/usr/bin/kwin_wayland";
// KWin starts this once Wayland and Xwayland answer, with their names set for its clients;
// the line it prints is all we need of it. It then stays, so that nothing ends the session.
// KWin takes each application as one argument, which it splits as a shell would.
constexpr char kAnnounce[] =
    "sh -c 'printf \"KWIN %s %s %s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$DBUS_SESSION_BUS_ADDRESS\"; "
    "exec sleep 2147483647'";
}  // namespace

bool PrivateKwin::installed() {
    return QFile::exists(QString::fromLatin1(kKwin)) &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty();
}

PrivateKwin::PrivateKwin(bool protocolLog) : m_runtime(QDir::tempPath() + QStringLiteral("/vellicor-kwin-XXXXXX")) {
    if (!installed() || !m_runtime.isValid()) return;
    const QByteArray runtime = QFile::encodeName(m_runtime.path());
    ::chmod(runtime.constData(), 0700);
    const QString program = m_runtime.filePath(QStringLiteral("kwin_wayland"));
    if (!QFile::copy(QString::fromLatin1(kKwin), program)) return;
    QDir(m_runtime.path()).mkpath(QStringLiteral("config"));
    // Only what kwin needs of ours: its own runtime and settings folders.
    QList<QByteArray> environment = {"PATH=" + qgetenv("PATH"), "HOME=" + qgetenv("HOME"),
                                     "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + runtime + "/config",
                                     "XDG_CURRENT_DESKTOP=KDE", "LANG=C.UTF-8"};
    if (protocolLog) {
        environment << "WAYLAND_DEBUG=server";
        m_runtime.setAutoRemove(false);
    }
    // No lock screen, activities or global shortcuts: nothing of those runs beside it here.
    const QList<QByteArray> arguments = {"dbus-run-session", "--", QFile::encodeName(program), "--virtual",
                                         "--xwayland", "--socket", "wayland-kwin", "--width", "1280", "--height", "800",
                                         "--no-lockscreen", "--no-kactivities", "--no-global-shortcuts", "--", kAnnounce};
    const std::optional<QList<QByteArray>> fields =
        startAnnouncedCompositor(arguments, environment, QFile::encodeName(logPath()), "KWIN", m_pid);
    if (!fields || fields->size() != 3 || fields->at(0).isEmpty() || fields->at(1).isEmpty()) return;
    m_display = fields->at(1);
    m_busAddress = fields->at(2);
    m_waylandDisplay = fields->at(0).startsWith('/') ? fields->at(0) : runtime + '/' + fields->at(0);
}

PrivateKwin::~PrivateKwin() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}
