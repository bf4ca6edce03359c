#pragma once

// Memory the process has freed but its allocator still keeps. A dictation's working set (a
// recognizer's model, its audio, a reply) is tens of megabytes allocated and freed on whichever
// threads ran it, and the allocator keeps such blocks in per-thread heaps for later use: over a
// day of dictations they add up though the process holds little.
namespace FreedMemory {
// Hands what is free in every heap back to the system, on the background pool. Call once a
// large working set has been freed, not in a loop. (The allocator is also told, as the library
// loads, to keep little free memory at the top of each heap.)
void returnToSystem();
}  // namespace FreedMemory
