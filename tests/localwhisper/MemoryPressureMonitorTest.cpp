// The kernel memory-pressure source: PSI triggers where the kernel offers them, and the
// MemAvailable fallback where it does not.
#include "platform/linux/KernelMemoryPressureMonitor.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <limits>

using Level = MemoryPressureMonitor::Level;

namespace {
// Builds a minimal /proc/meminfo text in kB, with a MemFree line between MemTotal and
// MemAvailable, so the parser has to find fields by name rather than by position.
QByteArray meminfo(qint64 totalKb, qint64 availableKb) {
    return "MemTotal:       " + QByteArray::number(totalKb) + " kB\nMemFree:  1 kB\nMemAvailable:   " +
           QByteArray::number(availableKb) + " kB\n";
}

// The rows pin down the thresholds: warning when MemAvailable is strictly below a tenth of
// MemTotal, critical when strictly below a twentieth. For example, 100000 of 1000000 is exactly a
// tenth and gives no level, but 100000 of 1000001 is below 100000.1 and warns. The qint64-maximum
// rows check that the arithmetic does not overflow: a fortieth of the maximum still reads
// critical. Missing, non-numeric, negative, zero or empty fields give no level.
TEST(MemoryPressureMonitor, LevelFromMeminfo) {
    const struct {
        QByteArray text;
        std::optional<Level> level;
    } cases[] = {
        {meminfo(1000000, 500000), std::nullopt},
        {meminfo(1000000, 99999), Level::warning},
        {meminfo(1000000, 49999), Level::critical},
        {meminfo(0, 0), std::nullopt},
        {meminfo(1000000, 100000), std::nullopt},  // exactly a tenth
        {meminfo(1000001, 100000), Level::warning},
        {meminfo(1000000, 50000), Level::warning},  // exactly a twentieth
        // Fields near the largest number a kernel could write must not wrap into a level.
        {meminfo(16000000, std::numeric_limits<qint64>::max()), std::nullopt},
        {meminfo(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 40), Level::critical},
        {meminfo(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 2), std::nullopt},
        {"MemTotal: 1000 kB\n", std::nullopt},
        {"MemTotal: lots kB\nMemAvailable: 1 kB\n", std::nullopt},
        {"MemTotal: 1000 kB\nMemAvailable: -5 kB\n", std::nullopt},
        {QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        // The raw text goes into the failure message so a failing row can be identified.
        EXPECT_EQ(KernelMemoryPressureMonitor::levelFromMeminfo(c.text), c.level) << c.text.constData();
    }
}

TEST(MemoryPressureMonitor, FallsBackToMemAvailableAndReportsEachRise) {
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("meminfo"));
    auto write = [&](const QByteArray& text) {
        QFile file(info);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write(meminfo(1000000, 500000));
    // The pressure file does not exist, so the monitor has to poll the temporary meminfo copy that
    // the test rewrites.
    KernelMemoryPressureMonitor monitor({dir.filePath(QStringLiteral("no-pressure-file")), info, 10});
    EXPECT_FALSE(monitor.usesPressureStallTriggers());
    EXPECT_TRUE(monitor.usesMemAvailableFallback());
    QList<Level> events;
    QObject::connect(&monitor, &MemoryPressureMonitor::pressure, &monitor, [&](Level level) { events << level; });
    // Each tick of the polling timer reads the file: a tick after a write has seen it.
    auto* poll = monitor.findChild<QTimer*>();
    ASSERT_NE(poll, nullptr);
    int ticks = 0;
    // This connection is made after the monitor's own timer handling, and Qt calls slots in
    // connection order, so a counted tick has already read the file.
    QObject::connect(poll, &QTimer::timeout, &monitor, [&] { ++ticks; });
    // Waits for at least one more tick, so a write made before the call has certainly been read.
    const auto waitForPoll = [&] {
        const int before = ticks;
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return ticks > before; }));
    };
    // Half of the memory is available, so no level and no event.
    waitForPoll();
    EXPECT_TRUE(events.isEmpty());
    // 80000 of 1000000 is below a tenth but not below a twentieth, which is a warning.
    write(meminfo(1000000, 80000));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events.isEmpty(); }));
    // An extra poll while the level is still warning must not emit it again.
    waitForPoll();
    EXPECT_EQ(events, QList<Level>{Level::warning}) << "reported once while the level lasts";
    write(meminfo(1000000, 10000));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events.last(), Level::critical);
    // Going back to half clears the level, so the next warning counts as a new rise and makes a
    // third event.
    write(meminfo(1000000, 500000));
    waitForPoll();
    write(meminfo(1000000, 80000));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.size() == 3; }));
}

TEST(MemoryPressureMonitor, UsesPressureStallTriggersWhereTheKernelHasThem) {
    QFile probe(QStringLiteral("/proc/pressure/memory"));
    // Registering a PSI trigger writes to this file, so the test runs only where it opens
    // read-write.
    if (!probe.open(QIODevice::ReadWrite)) GTEST_SKIP() << "no writable /proc/pressure/memory here";
    probe.close();
    KernelMemoryPressureMonitor monitor;
    EXPECT_TRUE(monitor.usesPressureStallTriggers());
    EXPECT_FALSE(monitor.usesMemAvailableFallback()) << "no polling timer where triggers work";
    // The test hook delivers like the system does.
    QList<Level> events;
    QObject::connect(&monitor, &MemoryPressureMonitor::pressure, &monitor, [&](Level level) { events << level; });
    // The event is checked right away without waiting, so the hook emits synchronously.
    monitor.simulatePressure(Level::critical);
    EXPECT_EQ(events, QList<Level>{Level::critical});
}
}  // namespace
