#pragma once

// The readers under test open files by path: each input is written to one scratch file in
// memory (a memfd), reached through /proc/self/fd.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

inline QString fuzzInputFile(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("fuzz-input", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) __builtin_trap();
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}
