#pragma once

#include <QObject>

// Tells the main thread when the system runs short of memory. Where the system offers no
// such information the signal simply never comes.
class MemoryPressureMonitor : public QObject {
    Q_OBJECT
public:
    enum class Level { warning, critical };
    Q_ENUM(Level)

    // Created on first use, never destroyed.
    static MemoryPressureMonitor& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(MemoryPressureMonitor* monitor);

    explicit MemoryPressureMonitor(QObject* parent = nullptr) : QObject(parent) {}

    // Test hook: delivers an event as the system would.
    void simulatePressure(Level level) { emit pressure(level); }

signals:
    // Main thread.
    void pressure(MemoryPressureMonitor::Level level);
};

// The backend behind MemoryPressureMonitor::shared() on this platform.
MemoryPressureMonitor* createPlatformMemoryPressureMonitor();
