#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <sys/types.h>

// KDE Plasma's compositor of our own: kwin_wayland with its virtual output, its Xwayland and a
// session bus of its own (dbus-run-session), as Debian ships it, for tests that must see what
// Plasma's Wayland session does with the clipboard and with keys. Stopped when destroyed.
//
// Debian gives /usr/bin/kwin_wayland a file capability (to raise its own limits); where the
// process may not hold it (a container's bounding set) that program does not start at all, so
// a copy without it, which is the same program, runs from the runtime folder.
class PrivateKwin {
public:
    // `protocolLog`: kwin also writes every Wayland request and event it handles to its log
    // (WAYLAND_DEBUG=server), each with the time in milliseconds, and its folder is not removed
    // when it stops.
    explicit PrivateKwin(bool protocolLog = false);
    ~PrivateKwin();
    PrivateKwin(const PrivateKwin&) = delete;
    PrivateKwin& operator=(const PrivateKwin&) = delete;

    static bool installed();
    bool isRunning() const { return !m_waylandDisplay.isEmpty(); }
    // Its Wayland socket (a full path), its Xwayland (":N") and the address of its session bus,
    // once it answers; else empty.
    QByteArray waylandDisplay() const { return m_waylandDisplay; }
    QByteArray display() const { return m_display; }
    QByteArray busAddress() const { return m_busAddress; }
    // Its runtime folder, where its clients may keep their own files too.
    QString folder() const { return m_runtime.path(); }
    // What kwin and its Xwayland wrote, kept while it runs.
    QString logPath() const { return m_runtime.filePath(QStringLiteral("kwin.log")); }

private:
    QTemporaryDir m_runtime;
    pid_t m_pid = -1;
    QByteArray m_waylandDisplay;
    QByteArray m_display;
    QByteArray m_busAddress;
};
