// glibc keeps freed memory in the heap of the thread that allocated it (up to eight heaps per
// core). malloc_trim(0) gives back the free pages inside every heap, but not the free space at
// the top of a thread's heap, which glibc gives back on a free only past its trim threshold;
// that threshold grows with the largest block freed (up to 64 MiB), so a heap that once held
// a recognizer's model keeps that much on top for good. A fixed threshold, set as the core
// library loads (before any thread of ours allocates), keeps at most 1 MiB on each top.
// VELLICOR_PLAIN_ALLOCATOR=1 leaves glibc's own thresholds, for benchmarks that weigh the two.
#include "platform/FreedMemory.h"

#include "platform/MainQueue.h"

#include <cstdlib>
#include <malloc.h>

namespace {
constexpr int kMostFreeOnTop = 1 << 20;
bool fixThreshold() {
    const char* plain = std::getenv("VELLICOR_PLAIN_ALLOCATOR");  // read before any thread of ours runs
    if (plain && *plain && *plain != '0') return false;
    return mallopt(M_TRIM_THRESHOLD, kMostFreeOnTop) == 1;
}
const bool g_thresholdFixed = fixThreshold();
}  // namespace

void FreedMemory::returnToSystem() {
    MainQueue::runInBackground([] { malloc_trim(0); });
}
