#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <sys/types.h>

// GNOME's compositor of our own: mutter headless as a Wayland display server with its
// Xwayland and a session bus of its own (dbus-run-session), for tests that must see what
// GNOME does, such as its reading of every new clipboard. Stopped when destroyed.
class PrivateMutter {
public:
    // Mutter alone, or GNOME Shell (mutter with the shell, as a GNOME desktop runs it) with the
    // tests' own extension that reads every new clipboard, as clipboard history extensions do.
    enum class Session { mutter, gnomeShell };

    explicit PrivateMutter(Session session = Session::mutter);
    ~PrivateMutter();
    PrivateMutter(const PrivateMutter&) = delete;
    PrivateMutter& operator=(const PrivateMutter&) = delete;

    // Whether the session's programs are installed at all; when they are not, nothing was started.
    static bool installed(Session session = Session::mutter);
    bool isRunning() const { return !m_display.isEmpty(); }
    // Its Xwayland (":N" and the cookie file mutter wrote), its Wayland socket (a full path)
    // and the address of its session bus, once it answers; else empty.
    QByteArray display() const { return m_display; }
    QByteArray xauthority() const { return m_xauthority; }
    QByteArray waylandDisplay() const { return m_waylandDisplay; }
    QByteArray busAddress() const { return m_busAddress; }
    // What mutter and its Xwayland wrote to standard error, kept while it runs.
    QByteArray logPath() const { return QFile::encodeName(m_runtime.filePath(QStringLiteral("mutter.log"))); }
    // GNOME Shell only: the file its clipboard reading extension writes a line to for each read
    // ("read" and the length read), after its "ready" line.
    QByteArray shellReportPath() const { return QFile::encodeName(m_runtime.filePath(QStringLiteral("shell-report"))); }

private:
    bool startMutter();
    bool startGnomeShell();
    void takeAddresses(const QList<QByteArray>& fields);

    QTemporaryDir m_runtime;
    pid_t m_pid = -1;  // also the id of its process group
    bool m_reaped = false;
    QByteArray m_display;
    QByteArray m_xauthority;
    QByteArray m_waylandDisplay;
    QByteArray m_busAddress;
};
