/*
 * Accumulates transcription sums per provider and stores them as JSON, either as one aggregate,
 * per provider, or per month of providers. add feeds in each transcription. The encode functions
 * nest toJson objects under provider and month keys. The decode functions walk back down and give
 * none at the first level that is not an object or at the first unreadable aggregate.
 */
#include "history/UsageAggregate.h"

#include "history/HistoryItem.h"
#include "transcription/JsonRecordReader.h"
#include "transcription/JsonRecordWriter.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {
// NaN and the infinities become 0, since JSON has no number form for them.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }
}  // namespace

void UsageAggregate::add(AudioSeconds seconds, WordCount words, UsDollars cost) {
    recordingCount = saturatingAdd(recordingCount, 1);
    // A transcription with a NaN duration still counts as one recording and its words still add;
    // only the non-finite part is dropped.
    duration += finiteOrZero(seconds.value);
    wordCount = saturatingAdd(wordCount, words.value);
    estimatedCost += finiteOrZero(cost.value);
}

void UsageAggregate::add(const HistoryItem& item) {
    // Wraps the item's duration, word count and cost in their quantity types so both overloads
    // share one path. The engine plays no part here; the caller chooses the map entry.
    add(AudioSeconds{item.duration}, WordCount{item.wordCount}, UsDollars{item.estimatedCost});
}

QJsonObject UsageAggregate::toJson() const {
    JsonRecordWriter writer;
    writer.setInteger("recordingCount"_L1, recordingCount);
    writer.setDouble("duration"_L1, duration);
    writer.setInteger("wordCount"_L1, wordCount);
    writer.setDouble("estimatedCost"_L1, estimatedCost);
    return writer.object();
}

std::optional<UsageAggregate> UsageAggregate::fromJson(const QJsonValue& value) {
    JsonRecordReader reader(value);
    UsageAggregate aggregate;
    aggregate.recordingCount = reader.requiredInteger("recordingCount"_L1);
    aggregate.duration = reader.requiredDouble("duration"_L1);
    aggregate.wordCount = reader.requiredInteger("wordCount"_L1);
    aggregate.estimatedCost = reader.requiredDouble("estimatedCost"_L1);
    // All four keys are read before this single check, so any missing or ill-typed one gives none.
    if (!reader.ok()) return std::nullopt;
    return aggregate;
}

QJsonObject encodeProviderUsage(const ProviderUsageMap& usage) {
    QJsonObject object;
    for (auto it = usage.begin(); it != usage.end(); ++it) object.insert(it.key(), it.value().toJson());
    return object;
}

std::optional<ProviderUsageMap> decodeProviderUsage(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    ProviderUsageMap usage;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto aggregate = UsageAggregate::fromJson(it.value());
        if (!aggregate) return std::nullopt;
        // QJsonObject keys are unique, so insert never replaces an earlier entry here.
        usage.insert(it.key(), *aggregate);
    }
    return usage;
}

QJsonObject encodeMonthlyUsage(const MonthlyUsageMap& months) {
    QJsonObject object;
    for (auto it = months.begin(); it != months.end(); ++it) object.insert(it.key(), encodeProviderUsage(it.value()));
    return object;
}

std::optional<MonthlyUsageMap> decodeMonthlyUsage(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    MonthlyUsageMap months;
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto usage = decodeProviderUsage(it.value());
        if (!usage) return std::nullopt;
        months.insert(it.key(), std::move(*usage));
    }
    return months;
}
