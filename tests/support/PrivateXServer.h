#pragma once

#include <QByteArray>
#include <sys/types.h>

// An X server of our own (Xvfb) with a screen of a chosen size, for tests that need a
// screen unlike the harness's, such as a small laptop panel. Stopped when destroyed.
class PrivateXServer {
public:
    // `screen` as Xvfb takes it, e.g. "1024x600x24".
    explicit PrivateXServer(const QByteArray& screen);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N" once the server is ready, else empty.
    QByteArray display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
};
