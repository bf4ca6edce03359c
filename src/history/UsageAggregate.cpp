#include "history/UsageAggregate.h"

#include "history/HistoryItem.h"
#include "transcription/JsonRecordReader.h"
#include "transcription/JsonRecordWriter.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }
}  // namespace

void UsageAggregate::add(AudioSeconds seconds, WordCount words, UsDollars cost) {
    recordingCount = saturatingAdd(recordingCount, 1);
    duration += finiteOrZero(seconds.value);
    wordCount = saturatingAdd(wordCount, words.value);
    estimatedCost += finiteOrZero(cost.value);
}

void UsageAggregate::add(const HistoryItem& item) {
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
    if (!reader.ok()) return std::nullopt;
    return aggregate;
}
