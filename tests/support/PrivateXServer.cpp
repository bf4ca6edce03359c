#include "support/PrivateXServer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PrivateXServer::PrivateXServer(const QByteArray& screen) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    // Xvfb writes the display number it chose to the descriptor it is given.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QByteArray screenArgument = screen;
    char program[] = "Xvfb";
    char displayFd[] = "-displayfd";
    char three[] = "3";
    char screenOption[] = "-screen";
    char zero[] = "0";
    char noListen[] = "-nolisten";
    char tcp[] = "tcp";
    char* argv[] = {program, displayFd, three, screenOption, zero, screenArgument.data(), noListen, tcp, nullptr};
    const int spawned = posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(ready[0]);
        return;
    }
    // Read until Xvfb names its display or ends (the pipe then closes): on a busy machine its
    // start may take long, and the test's own time-out covers a server that hangs.
    QByteArray number;
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(ready[0], &byte, 1)) == 1 || (got < 0 && errno == EINTR))
        if (got == 1) {
            if (byte == '\n') break;
            number.append(byte);
        }
    close(ready[0]);
    if (!number.isEmpty()) m_display = ':' + number;
}

PrivateXServer::~PrivateXServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}
