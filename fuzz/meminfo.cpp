// The MemAvailable fallback's reading of /proc/meminfo text.
#include "platform/linux/KernelMemoryPressureMonitor.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KernelMemoryPressureMonitor::levelFromMeminfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
