/*
 * Starts a compositor with posix_spawnp in a session of its own, with its standard error going to
 * a log file, its standard input from /dev/null and its standard output to a given descriptor.
 * startAnnouncedCompositor passes the write end of a pipe as that descriptor. It then reads from
 * the read end byte by byte until a line begins with the word and a space, and answers the fields
 * after it.
 */
#include "support/AnnouncedCompositor.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <utility>
#include <vector>

bool spawnCompositor(QList<QByteArray> arguments, QList<QByteArray> environment, const QByteArray& logPath, pid_t& pid,
                     int output) {
    pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is opened on the log before stdout is duplicated, so with no output given (-1)
    // stdout joins the log.
    posix_spawn_file_actions_addopen(&actions, 2, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, output >= 0 ? output : 2, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // stopped as a whole group

    std::vector<char*> envp;
    for (QByteArray& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) pid = -1;
    return spawned == 0;
}

std::optional<QList<QByteArray>> startAnnouncedCompositor(QList<QByteArray> arguments, QList<QByteArray> environment,
                                                          const QByteArray& logPath, const QByteArray& word, pid_t& pid) {
    pid = -1;
    int announced[2];
    // O_CLOEXEC keeps both ends out of the child except through the dup2 onto its descriptor 1.
    if (pipe2(announced, O_CLOEXEC) != 0) return std::nullopt;
    const bool started = spawnCompositor(std::move(arguments), std::move(environment), logPath, pid, announced[1]);
    // Without closing the parent's write end, read would never see end of file after the
    // compositor ends.
    close(announced[1]);
    if (!started) {
        close(announced[0]);
        return std::nullopt;
    }
    const QByteArray start = word + ' ';
    QByteArray line;
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(announced[0], &byte, 1)) == 1 || (got < 0 && errno == EINTR)) {
        if (got != 1) continue;
        if (byte != '\n') {
            line.append(byte);
            continue;
        }
        // With word "KWIN", the line "KWIN a b c" ends the loop and yields {"a", "b", "c"}.
        if (line.startsWith(start)) break;
        line.clear();  // something else the compositor printed
    }
    close(announced[0]);
    if (!line.startsWith(start)) return std::nullopt;
    return line.mid(start.size()).split(' ');
}
