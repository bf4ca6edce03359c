// UsageTracker: per-provider usage, all-time, per month and for this run.
#include "history/UsageTracker.h"

#include "platform/Defaults.h"
#include "settings/UnreadableSettingAside.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// Wraps a Latin-1 setting name as a QString for the Defaults calls below.
QString key(const char* name) { return QLatin1StringView(name); }

// Yields the stored value only when it is readable: a missing setting, bytes that fail to parse,
// or a document whose top level is not an object (an array, say) all give nullopt, which the
// loaders take as the cue to rebuild from history.
std::optional<QJsonValue> storedJson(const QString& settingKey) {
    const std::optional<QByteArray> bytes = Defaults::standard().data(settingKey);
    if (!bytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

void storeJson(const QString& settingKey, const QJsonObject& object) {
    Defaults::standard().set(settingKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A rebuilt map is about to replace the stored value: keep that value first when it
// is there but unreadable (a hand edit, a truncated write), since it may hold months
// and counts older than the history.
void keepReplacedValueAside(const QString& settingKey) {
    // Nothing is kept aside when the setting was never written, so a first rebuild only saves.
    if (Defaults::standard().hasStoredValue(settingKey))
        keepUnreadableSettingAside(settingKey, Defaults::standard().object(settingKey));
}

void saveMonthlyUsage(const MonthlyUsageMap& months) {
    storeJson(key(UsageTracker::kMonthlyUsageKey), encodeMonthlyUsage(months));
}

// These per-run totals are never written to the settings and start empty at each launch.
ProviderUsageMap& mutableSessionUsage() {
    static ProviderUsageMap* usage = new ProviderUsageMap;  // main thread only, never destroyed
    return *usage;
}

}  // namespace

// Reads the stored all-time map; when it is missing or does not decode, rebuilds it by adding
// every history item whose engine names a known provider, skipping the rest.
ProviderUsageMap UsageTracker::loadAllTimeUsage() {
    if (const auto stored = storedJson(key(kAllTimeUsageKey)))
        if (auto usage = decodeProviderUsage(*stored)) return *usage;

    ProviderUsageMap rebuilt;
    for (const HistoryItem& item : loadHistory())
        if (const auto provider = TranscriptionProvider::fromEngineName(item.engine))
            rebuilt[provider->rawValue()].add(item);
    // An empty rebuild is not saved, so with no usable history each later load rebuilds again
    // rather than writing an empty map over the stored value.
    if (!rebuilt.isEmpty()) {
        keepReplacedValueAside(key(kAllTimeUsageKey));
        saveUsage(rebuilt, key(kAllTimeUsageKey));
    }
    return rebuilt;
}

MonthlyUsageMap UsageTracker::loadMonthlyUsage() {
    if (const auto stored = storedJson(key(kMonthlyUsageKey)))
        if (auto months = decodeMonthlyUsage(*stored)) return *months;

    MonthlyUsageMap rebuilt;
    for (const HistoryItem& item : loadHistory())
        if (const auto provider = TranscriptionProvider::fromEngineName(item.engine))
            rebuilt[monthKey(item.date)][provider->rawValue()].add(item);
    if (!rebuilt.isEmpty()) {
        keepReplacedValueAside(key(kMonthlyUsageKey));
        saveMonthlyUsage(rebuilt);
    }
    return rebuilt;
}

void UsageTracker::saveUsage(const ProviderUsageMap& usage, const QString& settingKey) {
    storeJson(settingKey, encodeProviderUsage(usage));
}

void UsageTracker::recordUsage(TranscriptionProvider provider, AudioSeconds duration, WordCount words,
                               UsDollars estimatedCost) {
    const QString raw = provider.rawValue();

    // Both loads may rebuild from history before this recording is added, so the first recording
    // after a lost setting also counts all earlier history.
    ProviderUsageMap allTime = loadAllTimeUsage();
    allTime[raw].add(duration, words, estimatedCost);
    saveUsage(allTime, key(kAllTimeUsageKey));

    MonthlyUsageMap months = loadMonthlyUsage();
    // The month is that of the moment of recording, in local time.
    months[monthKey(QDateTime::currentDateTime())][raw].add(duration, words, estimatedCost);
    saveMonthlyUsage(months);

    mutableSessionUsage()[raw].add(duration, words, estimatedCost);
}

QString UsageTracker::monthKey(const QDateTime& date) {
    const QDate local = date.toLocalTime().date();
    // An invalid date yields year and month 0, so its key is 0000-00; otherwise the year is padded
    // to four digits and the month to two.
    const int year = local.isValid() ? local.year() : 0;
    const int month = local.isValid() ? local.month() : 0;
    return QString::asprintf("%04d-%02d", year, month);
}

QList<ProviderUsageSummary> UsageTracker::providerSummaries(const ProviderUsageMap& usage) {
    QList<ProviderUsageSummary> rows;
    // One row per provider in allCases order, including providers absent from the map, whose row
    // holds a default-constructed aggregate.
    for (TranscriptionProvider provider : TranscriptionProvider::allCases()) {
        const UsageAggregate sums = usage.value(provider.rawValue());
        rows.append({provider, sums.recordingCount, sums.duration, sums.wordCount, sums.estimatedCost});
    }
    return rows;
}

ProviderUsageSummary UsageTracker::allTimeSummary(TranscriptionProvider provider) {
    // Indexing by int(provider) requires allCases to list the providers in the order of their int
    // values.
    return providerSummaries(loadAllTimeUsage()).at(int(provider));
}

QList<ProviderUsageSummary> UsageTracker::currentMonthSummaries() {
    // A month without entries gives an empty map, so every row holds the default aggregate.
    return providerSummaries(loadMonthlyUsage().value(monthKey(QDateTime::currentDateTime())));
}

const ProviderUsageMap& UsageTracker::sessionUsage() { return mutableSessionUsage(); }

void UsageTracker::resetSessionUsageForTesting() { mutableSessionUsage().clear(); }

qint64 UsageTracker::totalWordCount() {
    const Defaults& store = Defaults::standard();
    const QString totalKey = QStringLiteral("TotalWordCount");
    // Within the range the integer read is exact; past it, only the double read still answers.
    const double number = store.doubleValue(totalKey);
    // Magnitudes below this bound go through the integer read; larger values, infinities and NaN
    // (which fails the comparison) go to saturatingInteger instead.
    if (std::fabs(number) < 9223372036854775808.0) return store.integer(totalKey);
    return saturatingInteger(number);
}
