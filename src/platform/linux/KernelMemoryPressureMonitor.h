#pragma once

#include "platform/MemoryPressureMonitor.h"

#include <QString>
#include <optional>

class QSocketNotifier;
class QTimer;

// Memory pressure from the kernel's pressure stall information: one poll()-able trigger per
// level on /proc/pressure/memory, so nothing wakes up while memory is plentiful. Where the
// kernel has no PSI (or refuses triggers), MemAvailable from /proc/meminfo is read on a slow
// timer instead.
class KernelMemoryPressureMonitor final : public MemoryPressureMonitor {
    Q_OBJECT
public:
    struct Sources {
        QString pressureFile;
        QString meminfoFile;
        int fallbackIntervalMs = 10'000;
    };
    static Sources systemSources() {
        return {QStringLiteral("/proc/pressure/memory"), QStringLiteral("/proc/meminfo"), 10'000};
    }

    explicit KernelMemoryPressureMonitor(const Sources& sources = systemSources(), QObject* parent = nullptr);
    ~KernelMemoryPressureMonitor() override;

    bool usesPressureStallTriggers() const { return m_warningFd >= 0; }
    bool usesMemAvailableFallback() const { return m_fallback != nullptr; }

    // The level that MemAvailable and MemTotal of a meminfo text indicate; none when memory
    // is plentiful or the text does not hold both values.
    static std::optional<Level> levelFromMeminfo(const QByteArray& meminfo);

private:
    int openTrigger(const QByteArray& trigger, Level level);
    void pollMeminfo();

    Sources m_sources;
    int m_warningFd = -1;
    int m_criticalFd = -1;
    QTimer* m_fallback = nullptr;
    std::optional<Level> m_lastFallbackLevel;
};
