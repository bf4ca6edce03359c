/*
 * Forks a child that caps its address space at its present VmSize plus extraBytes, runs the body
 * and exits with its result. The parent polls every 20 ms until the child exits or the deadline
 * passes.
 */
#include "support/MemoryLimit.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// The address space the process maps now, from /proc/self/status (VmSize, in kB).
std::size_t mappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    std::size_t kilobytes = 0;
    while (std::fgets(line, sizeof line, status)) {
        // strtoull skips the spaces after the colon; when no VmSize line is found the limit is
        // extraBytes alone.
        if (std::strncmp(line, "VmSize:", 7) == 0) kilobytes = std::strtoull(line + 7, nullptr, 10);
    }
    std::fclose(status);
    return kilobytes * 1024;
}
}  // namespace

int runWithMemoryLimit(std::size_t extraBytes, const std::function<int()>& body, int timeoutSeconds) {
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const rlimit limit{mappedBytes() + extraBytes, mappedBytes() + extraBytes};
        // Exit code 120 marks a failed setrlimit, the same code a body returning 120 gives.
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
        const int result = body();
        std::fflush(nullptr);
        // _exit skips atexit handlers and static destructors in the child; only the low 8 bits of
        // the result reach the parent.
        _exit(result);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            // The killed child is reaped so that no zombie remains.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
