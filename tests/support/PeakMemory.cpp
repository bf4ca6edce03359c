/*
 * Reads a kilobyte field from /proc/self/status, and restarts the peak resident size by writing
 * "5" to /proc/self/clear_refs.
 */
#include "PeakMemory.h"

#include <QFile>
#include <QList>

long PeakMemory::statusKilobytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmHWM:   1234 kB" gives 1234.
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

bool PeakMemory::reset() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
