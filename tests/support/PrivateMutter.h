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
    PrivateMutter();
    ~PrivateMutter();
    PrivateMutter(const PrivateMutter&) = delete;
    PrivateMutter& operator=(const PrivateMutter&) = delete;

    // Whether mutter is installed at all; when it is not, nothing was started.
    static bool installed();
    bool isRunning() const { return !m_display.isEmpty(); }
    // Its Xwayland (":N" and the cookie file mutter wrote), its Wayland socket (a full path)
    // and the address of its session bus, once it answers; else empty.
    QByteArray display() const { return m_display; }
    QByteArray xauthority() const { return m_xauthority; }
    QByteArray waylandDisplay() const { return m_waylandDisplay; }
    QByteArray busAddress() const { return m_busAddress; }
    // What mutter and its Xwayland wrote to standard error, kept while it runs.
    QByteArray logPath() const { return QFile::encodeName(m_runtime.filePath(QStringLiteral("mutter.log"))); }

private:
    QTemporaryDir m_runtime;
    pid_t m_pid = -1;
    QByteArray m_display;
    QByteArray m_xauthority;
    QByteArray m_waylandDisplay;
    QByteArray m_busAddress;
};
