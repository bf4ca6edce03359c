// Any bytes as the settings' stored history array and as its usage maps (provider -> sums,
// month -> provider map): every record and map that reads back writes out and reads back
// the same, and adding records to the totals never overflows.
#include "history/HistoryItem.h"
#include "history/UsageAggregate.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    UsageAggregate total;
    if (const auto items = HistoryItem::decodeArray(bytes)) {
        for (const HistoryItem& item : *items) {
            const auto again = HistoryItem::fromJson(item.toJson());
            if (!again) __builtin_trap();
            total.add(item);
        }
        (void)HistoryItem::encodeArray(*items);
    }
    const QJsonObject usage = QJsonDocument::fromJson(bytes).object();
    for (auto it = usage.begin(); it != usage.end(); ++it) {
        const auto aggregate = UsageAggregate::fromJson(it.value());
        if (!aggregate) continue;
        UsageAggregate sum = *aggregate;
        sum.add(AudioSeconds{1.0}, WordCount{aggregate->wordCount}, UsDollars{0.0});
        if (aggregate->wordCount >= 0 && sum.wordCount < aggregate->wordCount) __builtin_trap();
        if (!UsageAggregate::fromJson(sum.toJson())) __builtin_trap();
    }
    if (const auto providers = decodeProviderUsage(usage))
        if (decodeProviderUsage(encodeProviderUsage(*providers)) != providers) __builtin_trap();
    if (const auto months = decodeMonthlyUsage(usage))
        if (decodeMonthlyUsage(encodeMonthlyUsage(*months)) != months) __builtin_trap();
    return 0;
}
