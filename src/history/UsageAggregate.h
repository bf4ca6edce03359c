#pragma once

#include "transcription/UsageQuantities.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <optional>

struct HistoryItem;

// Per-provider sums of transcriptions. JSON: exactly these four keys, all required.
struct UsageAggregate {
    qint64 recordingCount = 0;
    double duration = 0;  // seconds of audio
    qint64 wordCount = 0;
    double estimatedCost = 0;  // US dollars

    // One more transcription. A non-finite duration or cost counts as 0: one would make
    // the stored map unwritable from then on.
    void add(AudioSeconds duration, WordCount words, UsDollars cost);
    void add(const HistoryItem& item);

    QJsonObject toJson() const;
    static std::optional<UsageAggregate> fromJson(const QJsonValue& value);

    bool operator==(const UsageAggregate&) const = default;
};

// Provider raw value → sums. A provider without an entry counts as the zero aggregate.
using ProviderUsageMap = QMap<QString, UsageAggregate>;
// Month key ("2025-03") → provider map.
using MonthlyUsageMap = QMap<QString, ProviderUsageMap>;

// The maps as the settings keep them. Reading gives none when any entry is unreadable.
QJsonObject encodeProviderUsage(const ProviderUsageMap& usage);
std::optional<ProviderUsageMap> decodeProviderUsage(const QJsonValue& value);
QJsonObject encodeMonthlyUsage(const MonthlyUsageMap& months);
std::optional<MonthlyUsageMap> decodeMonthlyUsage(const QJsonValue& value);
