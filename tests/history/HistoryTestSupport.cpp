/*
 * Sets up and tears down the history fixture and supplies helpers to build records. SetUp deletes
 * the settings directory on disk, installs the fixture's in-memory store and notification centre
 * as the shared ones, counts each UsageStatsUpdated post and clears session usage, so no test sees
 * another's state. TearDown finishes pending history writes before the shared objects are
 * unhooked. keptAside and keptAsideBytes read the files that hold a key's unreadable values beside
 * the settings.
 */
#include "HistoryTestSupport.h"

#include "history/UsageTracker.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

void HistoryStoreTest::SetUp() {
    // Clears files kept aside by earlier tests, so keptAside lists only what this test produced.
    QDir(Paths::settingsDirectory()).removeRecursively();
    Defaults::setStandardForTesting(&store);
    NotificationCenter::setDefaultForTesting(&center);
    center.addObserver(QLatin1StringView(UsageTracker::kUsageStatsUpdated), nullptr,
                       [this](const Notification&) { ++usageStatsUpdates; });
    UsageTracker::resetSessionUsageForTesting();
}

void HistoryStoreTest::TearDown() {
    // Pending writes finish while the test store and centre are still installed.
    UsageTracker::finishHistoryWrites();
    Defaults::setStandardForTesting(nullptr);
    NotificationCenter::setDefaultForTesting(nullptr);
}

HistoryItem makeItem(const QString& engine, double duration, qint64 words, double cost, const QDateTime& date) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    // An invalid date, the default argument, stands for the current time.
    item.date = date.isValid() ? date : QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
    item.duration = duration;
    item.wordCount = words;
    item.text = QStringLiteral("words of the transcript");
    item.estimatedCost = cost;
    item.engine = engine;
    return item;
}

TranscriptionDiagnostics measurements(double processingDuration, qint64 audioFileSize) {
    TranscriptionDiagnostics diagnostics;
    diagnostics.processingDuration = processingDuration;
    diagnostics.audioFileSize = audioFileSize;
    return diagnostics;
}

QStringList HistoryStoreTest::keptAside(const QString& key) {
    // Matches only files named after the key plus .unreadable-, in name order; for key History a
    // file History.unreadable-1 matches but History does not.
    return QDir(Paths::settingsDirectory()).entryList({key + QStringLiteral(".unreadable-*")}, QDir::Files, QDir::Name);
}

QByteArray HistoryStoreTest::keptAsideBytes(const QString& fileName) {
    QFile file(Paths::settingsDirectory() + QLatin1Char('/') + fileName);
    // A file that cannot be opened gives empty bytes rather than a failure.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
