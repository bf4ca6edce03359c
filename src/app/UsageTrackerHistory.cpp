// UsageTracker: the stored history and the enrichment state of its records.
#include "app/UsageTracker.h"

#include "app/UnreadableSettingAside.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <functional>

namespace {

QString historyKey() { return QLatin1StringView(UsageTracker::kHistoryKey); }

// The stored bytes that last decoded or were last written: a save whose stored value
// still equals them needs no second decode to know it is safe to replace. When they came
// from a decode, also what they decoded to: a reload of unchanged bytes (every view
// reloads on each usage notification) gives that again instead of decoding megabytes.
struct ReadableHistory {
    QByteArray bytes;
    std::optional<QList<HistoryItem>> items;
};

ReadableHistory& lastReadableHistory() {
    static auto* history = new ReadableHistory;  // main thread only, never destroyed
    return *history;
}

std::optional<QList<HistoryItem>> alreadyDecoded(const QByteArray& bytes) {
    const ReadableHistory& last = lastReadableHistory();
    if (last.items && last.bytes == bytes) return last.items;
    return std::nullopt;
}

// Bytes above this size are decoded on a worker by loadHistoryAsync (about 2 ms of work).
constexpr qsizetype kSynchronousHistoryBytes = 256 * 1024;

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
    if (auto known = alreadyDecoded(*bytes)) return *known;
    auto items = HistoryItem::decodeArray(*bytes);
    if (!items) return {};
    lastReadableHistory() = {*bytes, items};
    return *items;
}

void UsageTracker::loadHistoryAsync(std::function<void(QList<HistoryItem>)> done) {
    const std::optional<QByteArray> bytes = Defaults::standard().data(historyKey());
    if (!bytes || bytes->size() <= kSynchronousHistoryBytes || alreadyDecoded(*bytes)) {
        done(loadHistory());
        return;
    }
    MainQueue::runInBackground([bytes = *bytes, done = std::move(done)] {
        std::optional<QList<HistoryItem>> items = HistoryItem::decodeArray(bytes);
        MainQueue::async([bytes, items = std::move(items), done] {
            // Kept for the next reload only while the store still holds these bytes.
            if (items && Defaults::standard().data(historyKey()) == bytes) lastReadableHistory() = {bytes, items};
            done(items.value_or(QList<HistoryItem>{}));
        });
    });
}

void UsageTracker::saveHistory(const QList<HistoryItem>& items) {
    Defaults& defaults = Defaults::standard();
    const QVariant stored = defaults.hasStoredValue(historyKey()) ? defaults.object(historyKey()) : QVariant();
    if (stored.isValid()) {
        const bool isData = stored.metaType().id() == QMetaType::QByteArray;
        const bool readable = isData && (stored.toByteArray() == lastReadableHistory().bytes ||
                                         HistoryItem::decodeArray(stored.toByteArray()));
        if (!readable) keepUnreadableSettingAside(historyKey(), stored);
    }
    const QByteArray encoded = HistoryItem::encodeArray(items);
    defaults.set(historyKey(), encoded);
    // Known readable, but what it decodes to is left to a decode: the saved list may differ
    // from it in what the stored form keeps (a date's precision).
    lastReadableHistory() = {encoded, std::nullopt};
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
