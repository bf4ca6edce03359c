#include "platform/linux/KernelMemoryPressureMonitor.h"

#include "platform/Log.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Stall thresholds within a 2 s window (the shortest window the kernel grants to unprivileged
// processes): "some" when tasks waited on memory for 10 % of it, "full" when every task did
// for 10 % of it.
const QByteArray kWarningTrigger = "some 200000 2000000";
const QByteArray kCriticalTrigger = "full 200000 2000000";
constexpr qint64 kMeminfoLimit = 64 * 1024;

std::optional<qint64> meminfoKilobytes(const QByteArray& meminfo, const QByteArray& field) {
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith(field + ':')) continue;
        const QList<QByteArray> parts = line.mid(field.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (ok && value >= 0) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether part is less than one in `parts` of whole (part * parts < whole), without the product,
// which a field near the largest number would carry past it.
bool belowShare(qint64 part, qint64 whole, qint64 parts) {
    return part < whole / parts + (whole % parts != 0 ? 1 : 0);
}
}  // namespace

MemoryPressureMonitor* createPlatformMemoryPressureMonitor() { return new KernelMemoryPressureMonitor; }

KernelMemoryPressureMonitor::KernelMemoryPressureMonitor(const Sources& sources, QObject* parent)
    : MemoryPressureMonitor(parent), m_sources(sources) {
    m_warningFd = openTrigger(kWarningTrigger, Level::warning);
    if (m_warningFd >= 0) m_criticalFd = openTrigger(kCriticalTrigger, Level::critical);
    if (m_warningFd >= 0) return;
    Log::line(QStringLiteral("MemoryPressure: no pressure stall triggers here; watching MemAvailable instead"));
    m_fallback = new QTimer(this);
    m_fallback->setInterval(m_sources.fallbackIntervalMs);
    connect(m_fallback, &QTimer::timeout, this, &KernelMemoryPressureMonitor::pollMeminfo);
    m_fallback->start();
}

KernelMemoryPressureMonitor::~KernelMemoryPressureMonitor() {
    for (QSocketNotifier* notifier : findChildren<QSocketNotifier*>()) notifier->setEnabled(false);
    if (m_warningFd >= 0) ::close(m_warningFd);
    if (m_criticalFd >= 0) ::close(m_criticalFd);
}

int KernelMemoryPressureMonitor::openTrigger(const QByteArray& trigger, Level level) {
    const QByteArray path = QFile::encodeName(m_sources.pressureFile);
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The trigger string is written with its terminating zero, as the kernel expects.
    if (::write(fd, trigger.constData(), size_t(trigger.size()) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    // A trigger reports through POLLPRI, which Qt watches as an exception notifier.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Exception, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, level] { emit pressure(level); });
    return fd;
}

std::optional<MemoryPressureMonitor::Level> KernelMemoryPressureMonitor::levelFromMeminfo(const QByteArray& meminfo) {
    const auto total = meminfoKilobytes(meminfo, "MemTotal");
    const auto available = meminfoKilobytes(meminfo, "MemAvailable");
    if (!total || !available || *total == 0) return std::nullopt;
    if (belowShare(*available, *total, 20)) return Level::critical;  // below 5 %
    if (belowShare(*available, *total, 10)) return Level::warning;   // below 10 %
    return std::nullopt;
}

void KernelMemoryPressureMonitor::pollMeminfo() {
    QFile file(m_sources.meminfoFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    const auto level = levelFromMeminfo(file.read(kMeminfoLimit));
    // Report on entering a level (or a worse one), not on every poll while it lasts.
    const bool worse = level && (!m_lastFallbackLevel || (*level == Level::critical && *m_lastFallbackLevel == Level::warning));
    m_lastFallbackLevel = level;
    if (worse) emit pressure(*level);
}
