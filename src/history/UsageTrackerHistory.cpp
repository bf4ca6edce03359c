// UsageTracker: the stored history and the enrichment state of its records.
#include "history/UsageTracker.h"

#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "settings/UnreadableSettingAside.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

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

// A long history saved to a file is encoded and written by one background writer, so a
// new record never holds up the GUI for the megabytes of JSON. Saves queue in order and
// the writer always takes the newest, so an older list never overwrites a newer one.
struct HistoryWriter {
    struct Job {
        quint64 generation = 0;
        Defaults* store = nullptr;
        QList<HistoryItem> items;
    };
    struct Written {
        quint64 generation = 0;
        QByteArray bytes;
        std::optional<QList<HistoryItem>> items;  // what the bytes decode to, when decoded
    };
    std::mutex mutex;
    std::condition_variable idle;
    std::optional<Job> next;        // the newest save the writer has not taken yet
    bool running = false;
    std::optional<Written> written;  // the newest save the writer finished
};

HistoryWriter& historyWriter() {
    static auto* writer = new HistoryWriter;  // never destroyed: a write may finish during exit
    return *writer;
}

// Main thread: the list saved last while the writer has not stored it yet. Every read
// answers it, so a reader right after a save sees what was saved.
struct UnwrittenHistory {
    quint64 generation = 0;
    std::optional<QList<HistoryItem>> items;
};

UnwrittenHistory& unwrittenHistory() {
    static auto* history = new UnwrittenHistory;
    return *history;
}

// Roughly the stored size: the texts plus the fixed fields of each record.
bool isLongHistory(const QList<HistoryItem>& items) {
    qsizetype size = 0;
    for (const HistoryItem& item : items) {
        size += 256 + item.text.size() + item.rawText.value_or(QString()).size() +
                item.translationText.value_or(QString()).size() + item.enrichmentText.value_or(QString()).size() +
                item.enrichmentError.value_or(QString()).size();
        if (size > kSynchronousHistoryBytes) return true;
    }
    return false;
}

// Main thread: once the newest save is stored, reads go back to the store (and the
// decoded list the writer made of its bytes).
void adoptWrittenHistory() {
    HistoryWriter& writer = historyWriter();
    std::optional<HistoryWriter::Written> written;
    {
        std::lock_guard lock(writer.mutex);
        written.swap(writer.written);
    }
    UnwrittenHistory& unwritten = unwrittenHistory();
    if (!written || written->generation != unwritten.generation) return;  // a newer save is on its way
    unwritten.items.reset();
    lastReadableHistory() = {written->bytes, written->items};
}

void writeHistoryInBackground() {
    HistoryWriter& writer = historyWriter();
    for (;;) {
        HistoryWriter::Job job;
        {
            std::lock_guard lock(writer.mutex);
            if (!writer.next) {
                writer.running = false;
                writer.idle.notify_all();
                return;
            }
            job = std::move(*writer.next);
            writer.next.reset();
        }
        const QByteArray bytes = HistoryItem::encodeArray(job.items);
        job.store->set(historyKey(), bytes);
        // Decoded here so later reads of these bytes need no decode; skipped when a newer
        // save already replaces them.
        bool superseded = false;
        {
            std::lock_guard lock(writer.mutex);
            superseded = writer.next.has_value();
        }
        std::optional<QList<HistoryItem>> decoded;
        if (!superseded) decoded = HistoryItem::decodeArray(bytes);
        {
            std::lock_guard lock(writer.mutex);
            writer.written = HistoryWriter::Written{job.generation, bytes, std::move(decoded)};
        }
        MainQueue::async([] { adoptWrittenHistory(); });
    }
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
    if (const auto& unwritten = unwrittenHistory().items) return *unwritten;
    const std::optional<QByteArray> bytes = Defaults::standard().data(historyKey());
    if (!bytes) return {};
    if (auto known = alreadyDecoded(*bytes)) return *known;
    auto items = HistoryItem::decodeArray(*bytes);
    if (!items) return {};
    lastReadableHistory() = {*bytes, items};
    return *items;
}

void UsageTracker::loadHistoryAsync(std::function<void(QList<HistoryItem>)> done) {
    if (const auto& unwritten = unwrittenHistory().items) {
        done(*unwritten);
        return;
    }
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
    UnwrittenHistory& unwritten = unwrittenHistory();
    // While a save is on its way, the stored value is one this process wrote.
    if (!unwritten.items) {
        const QVariant stored = defaults.hasStoredValue(historyKey()) ? defaults.object(historyKey()) : QVariant();
        if (stored.isValid()) {
            const bool isData = stored.metaType().id() == QMetaType::QByteArray;
            const bool readable = isData && (stored.toByteArray() == lastReadableHistory().bytes ||
                                             HistoryItem::decodeArray(stored.toByteArray()));
            if (!readable) keepUnreadableSettingAside(historyKey(), stored);
        }
    }
    // A store without a file has no disk to wait for; a short history is quick to write.
    // Either is written here, unless an earlier save is still queued ahead of it.
    if (!unwritten.items && (defaults.filePath().isEmpty() || !isLongHistory(items))) {
        const QByteArray encoded = HistoryItem::encodeArray(items);
        defaults.set(historyKey(), encoded);
        // Known readable, but what it decodes to is left to a decode: the saved list may differ
        // from it in what the stored form keeps (a date's precision).
        lastReadableHistory() = {encoded, std::nullopt};
        return;
    }
    unwritten = {unwritten.generation + 1, items};
    HistoryWriter& writer = historyWriter();
    {
        std::lock_guard lock(writer.mutex);
        writer.next = HistoryWriter::Job{unwritten.generation, &defaults, items};
        if (writer.running) return;
        writer.running = true;
    }
    MainQueue::runInBackground(writeHistoryInBackground);
}

void UsageTracker::finishHistoryWrites() {
    HistoryWriter& writer = historyWriter();
    {
        std::unique_lock lock(writer.mutex);
        writer.idle.wait(lock, [&] { return !writer.running; });
    }
    adoptWrittenHistory();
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
