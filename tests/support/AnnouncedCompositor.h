#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <sys/types.h>

// A compositor of a test's own (mutter, kwin), started in a session of its own so that it is
// stopped as a whole group, with only `environment`, its standard error written to `logPath`.
// Its command prints one line beginning with `word` once the compositor answers; the fields of
// that line after the word (split at spaces), or nothing when the pipe closed first (it ended).
// A slow start on a busy machine is covered by the test's own time-out. `pid` gets the process
// id whenever it started.
std::optional<QList<QByteArray>> startAnnouncedCompositor(QList<QByteArray> arguments, QList<QByteArray> environment,
                                                          const QByteArray& logPath, const QByteArray& word, pid_t& pid);

// The same start for a compositor that announces itself otherwise: its standard output goes to
// `output`, or to the log with its standard error when `output` is -1. False when it did not start.
bool spawnCompositor(QList<QByteArray> arguments, QList<QByteArray> environment, const QByteArray& logPath, pid_t& pid,
                     int output = -1);
