// UsageTracker: the stored history and the enrichment state of its records.
#include "app/UsageTracker.h"

#include "app/UnreadableSettingAside.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <functional>

namespace {

QString historyKey() { return QLatin1StringView(UsageTracker::kHistoryKey); }

// The stored bytes that last decoded or were last written: a save whose stored value
// still equals them needs no second decode to know it is safe to replace.
QByteArray& lastReadableHistoryBytes() {
    static QByteArray* bytes = new QByteArray;  // main thread only, never destroyed
    return *bytes;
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
        const bool isData = stored.metaType().id() == QMetaType::QByteArray;
        const bool readable = isData && (stored.toByteArray() == lastReadableHistoryBytes() ||
                                         HistoryItem::decodeArray(stored.toByteArray()));
        if (!readable) keepUnreadableSettingAside(historyKey(), stored);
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
