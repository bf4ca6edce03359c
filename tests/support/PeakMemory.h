#pragma once

#include <QByteArray>

// The process's resident memory as /proc/self/status reports it, for tests that bound what a
// hostile peer or input can make the process hold.
namespace PeakMemory {
// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKilobytes(const QByteArray& field);
// Starts a new peak: the high-water mark (VmHWM) drops to the present resident size.
bool reset();
}  // namespace PeakMemory
