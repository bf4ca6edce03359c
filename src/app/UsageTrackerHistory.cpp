// UsageTracker: the stored history and the enrichment state of its records.
#include "app/UsageTracker.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace {

QString historyKey() { return QLatin1StringView(UsageTracker::kHistoryKey); }

// The stored bytes that last decoded or were last written: a save whose stored value
// still equals them needs no second decode to know it is safe to replace.
QByteArray& lastReadableHistoryBytes() {
    static QByteArray* bytes = new QByteArray;  // main thread only, never destroyed
    return *bytes;
}

// The stored value as bytes: the data value itself, or the JSON text of anything else
// a hand edit may have left there.
QByteArray storedHistoryBytes(const QVariant& stored) {
    if (stored.metaType().id() == QMetaType::QByteArray) return stored.toByteArray();
    return QJsonDocument(QJsonArray{QJsonValue::fromVariant(stored)}).toJson(QJsonDocument::Compact);
}

// Keeps an unreadable stored history in a file beside the settings before a save
// replaces it; when that file cannot be written, under a second settings key.
void keepUnreadableHistoryAside(const QByteArray& bytes) {
    Defaults& defaults = Defaults::standard();
    const QString folder = defaults.filePath().isEmpty() ? Paths::settingsDirectory()
                                                         : QFileInfo(defaults.filePath()).absolutePath();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s);
    const QString path = folder + u"/TranscriptionHistory.unreadable-"_s + stamp + u".json"_s;
    QDir().mkpath(folder);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        Log::line(u"UsageTracker: the stored history could not be read; kept its %1 bytes in %2"_s
                      .arg(bytes.size())
                      .arg(path));
        return;
    }
    const QString key = historyKey() + u".unreadable-"_s + stamp;
    defaults.set(key, bytes);
    Log::line(u"UsageTracker: the stored history could not be read; kept its %1 bytes under the setting %2"_s
                  .arg(bytes.size())
                  .arg(key));
}

// Loads the history, applies `change` to the first record with the id, saves and posts.
void updateRecord(const QUuid& id, const std::function<void(HistoryItem&)>& change) {
    QList<HistoryItem> items = UsageTracker::loadHistory();
    const auto it = std::find_if(items.begin(), items.end(), [&](const HistoryItem& item) { return item.id == id; });
    if (it == items.end()) return;
    change(*it);
    UsageTracker::saveHistory(items);
    NotificationCenter::defaultCenter().post(QLatin1StringView(UsageTracker::kUsageStatsUpdated));
}

}  // namespace

QList<HistoryItem> UsageTracker::loadHistory() {
    const std::optional<QByteArray> bytes = Defaults::standard().data(historyKey());
    if (!bytes) return {};
    auto items = HistoryItem::decodeArray(*bytes);
    if (!items) return {};
    lastReadableHistoryBytes() = *bytes;
    return *items;
}

void UsageTracker::saveHistory(const QList<HistoryItem>& items) {
    Defaults& defaults = Defaults::standard();
    const QVariant stored = defaults.hasStoredValue(historyKey()) ? defaults.object(historyKey()) : QVariant();
    if (stored.isValid()) {
        const QByteArray bytes = storedHistoryBytes(stored);
        const bool knownReadable = stored.metaType().id() == QMetaType::QByteArray && bytes == lastReadableHistoryBytes();
        if (!knownReadable && (stored.metaType().id() != QMetaType::QByteArray || !HistoryItem::decodeArray(bytes)))
            keepUnreadableHistoryAside(bytes);
    }
    const QByteArray encoded = HistoryItem::encodeArray(items);
    defaults.set(historyKey(), encoded);
    lastReadableHistoryBytes() = encoded;
}

void UsageTracker::markEnrichmentPending(const QUuid& id) {
    updateRecord(id, [](HistoryItem& item) {
        item.enrichmentState = EnrichmentState::pending;
        item.enrichmentError.reset();
    });
}

void UsageTracker::completeEnrichment(const QUuid& id, const QString& text, const QString& provider,
                                      double estimatedCost) {
    updateRecord(id, [&](HistoryItem& item) {
        item.enrichmentText = text;
        item.enrichmentProvider = provider;
        item.enrichmentState = EnrichmentState::completed;
        item.enrichmentError.reset();
        item.enrichmentEstimatedCost = estimatedCost;
    });
}

void UsageTracker::failEnrichment(const QUuid& id, const QString& message) {
    updateRecord(id, [&](HistoryItem& item) {
        item.enrichmentState = EnrichmentState::failed;
        item.enrichmentError = message;
    });
}
