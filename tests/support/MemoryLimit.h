#pragma once

#include <cstddef>
#include <functional>

// Runs `body` in a forked child whose address space may grow by at most `extraBytes`
// beyond what it already maps (RLIMIT_AS), so a reader that tries to allocate what a
// damaged file claims fails there instead of taking the machine's memory. Answers the
// child's exit code (body's result), or -1 when it was killed by a signal (a crash, or an
// abort on a failed allocation) or ran past `timeoutSeconds`.
int runWithMemoryLimit(std::size_t extraBytes, const std::function<int()>& body, int timeoutSeconds = 60);
