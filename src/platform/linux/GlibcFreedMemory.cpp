// glibc keeps freed memory in the heap of the thread that allocated it (up to eight heaps per
// core). malloc_trim(0) gives back the free pages inside every heap, but not the free space at
// the top of a thread's heap, which glibc gives back on a free only past its trim threshold;
// that threshold grows with the largest block freed (up to 64 MiB), so a heap that once held
// a recognizer's model keeps that much on top for good. A fixed threshold, set as the core
// library loads (before any thread of ours allocates), keeps at most 1 MiB on each top.
#include "platform/FreedMemory.h"

#include "platform/MainQueue.h"

#include <malloc.h>

namespace {
constexpr int kMostFreeOnTop = 1 << 20;
const bool g_thresholdFixed = mallopt(M_TRIM_THRESHOLD, kMostFreeOnTop) == 1;
}  // namespace

void FreedMemory::returnToSystem() {
    MainQueue::runInBackground([] { malloc_trim(0); });
}
