// glibc keeps freed memory in the heap of the thread that allocated it (up to eight heaps per
// core); malloc_trim(0) gives the free pages of every heap back, not only the main one's top.
#include "platform/FreedMemory.h"

#include "platform/MainQueue.h"

#include <malloc.h>

void FreedMemory::returnToSystem() {
    MainQueue::runInBackground([] { malloc_trim(0); });
}
