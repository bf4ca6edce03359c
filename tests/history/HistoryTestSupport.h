#pragma once

#include "history/HistoryItem.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <QStringList>
#include <gtest/gtest.h>

// A fresh in-memory standard store and notification centre for each test, with a count
// of "UsageStatsUpdated" posts.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores raw bytes under a key, as another writer (or a damaged file) would.
    void storeBytes(const QString& key, const QByteArray& bytes) { store.set(key, bytes); }
    QByteArray storedBytes(const QString& key) const { return store.data(key).value_or(QByteArray()); }

    // The files beside the settings that keep unreadable values of `key` (by name).
    static QStringList keptAside(const QString& key);
    static QByteArray keptAsideBytes(const QString& fileName);

    Defaults store{QString()};
    NotificationCenter center;
    int usageStatsUpdates = 0;
};

// A record of `engine` with the given measurements, dated `date` (now when invalid).
HistoryItem makeItem(const QString& engine, double duration = 10.0, qint64 words = 5, double cost = 0.0,
                     const QDateTime& date = {});

// Diagnostics with only the two required measurements.
TranscriptionDiagnostics measurements(double processingDuration, qint64 audioFileSize);
