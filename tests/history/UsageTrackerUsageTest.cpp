/*
 * Tests how UsageTracker keeps per-provider usage totals: a recording count, duration, word count
 * and cost for each provider. recordUsage adds one recording to the all-time map, to the current
 * month's map and to the session map. The two stored JSON maps are read strictly. When one is
 * missing or damaged, it is rebuilt from the history records whose engine names it recognises, and
 * any damaged bytes are kept aside. Other tests cover local-time month keys, dropping non-finite
 * values, saturating 64-bit counts, the order of summary rows and dictation-length groups by exact
 * engine name.
 */
#include "HistoryTestSupport.h"

#include "history/UsageTracker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <type_traits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Store keys of the two maps, as QStrings so they can be passed to storeBytes, storedBytes and
// keptAside.
const QString kAllTime = QLatin1StringView(UsageTracker::kAllTimeUsageKey);
const QString kMonthly = QLatin1StringView(UsageTracker::kMonthlyUsageKey);

// A duration, a word count and a cost cannot change places at a call site.
using RecordUsage = decltype(&UsageTracker::recordUsage);
// Passing the three strong types in their declared order compiles; each of the checks below fails
// to compile, so swapped arguments or raw numbers are caught at build time.
static_assert(std::is_invocable_v<RecordUsage, TranscriptionProvider, AudioSeconds, WordCount, UsDollars>);
static_assert(!std::is_invocable_v<RecordUsage, TranscriptionProvider, WordCount, AudioSeconds, UsDollars>);
static_assert(!std::is_invocable_v<RecordUsage, TranscriptionProvider, UsDollars, WordCount, AudioSeconds>);
static_assert(!std::is_invocable_v<RecordUsage, TranscriptionProvider, double, qint64, double>);
static_assert(!std::is_invocable_v<RecordUsage, TranscriptionProvider, qint64, double, double>);
// A fractional value cannot become a word count by silent truncation.
static_assert(!std::is_constructible_v<WordCount, double>);

// Sets the process's local time zone for one test.
class LocalTimeZone {
public:
    // Saves the current TZ so the destructor can put it back after the test.
    explicit LocalTimeZone(const char* zone) : m_previous(qgetenv("TZ")) { apply(zone); }
    // A TZ that was set to an empty string is unset here rather than restored as empty.
    ~LocalTimeZone() { apply(m_previous.isEmpty() ? nullptr : m_previous.constData()); }

private:
    static void apply(const char* zone) {
        if (zone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        // tzset makes the C library read TZ again; without it the new zone might not be used for
        // local-time conversions.
        tzset();
    }
    QByteArray m_previous;
};

using UsageTrackerUsage = HistoryStoreTest;

// All six rows exist, in this fixed order, even with no usage. Reading an absent map while the
// history is empty stores nothing.
TEST_F(UsageTrackerUsage, EmptyStoreGivesSixZeroRowsAndWritesNothing) {
    const auto rows = UsageTracker::currentMonthSummaries();
    ASSERT_EQ(rows.size(), 6);
    const QStringList order{u"gemini"_s, u"metaMuse"_s, u"openAI"_s, u"openAILive"_s, u"appleSpeech"_s,
                            u"localWhisper"_s};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].id(), order[i]);
        EXPECT_EQ(rows[i].recordingCount, 0);
        EXPECT_EQ(rows[i].estimatedCost, 0.0);
    }
    EXPECT_EQ(UsageTracker::allTimeSummary(TranscriptionProvider::openAI).recordingCount, 0);
    EXPECT_TRUE(store.storedKeys().isEmpty());
}

TEST_F(UsageTrackerUsage, RecordUsageAddsToAllTimeThisMonthAndSession) {
    UsageTracker::recordUsage(TranscriptionProvider::onDeviceSpeech, AudioSeconds{12.5}, WordCount{30}, UsDollars{0.0});
    // Field order is recordingCount, duration, wordCount, estimatedCost.
    const UsageAggregate expected{1, 12.5, 30, 0.0};
    const ProviderUsageMap allTime = UsageTracker::loadAllTimeUsage();
    EXPECT_EQ(allTime, (ProviderUsageMap{{u"appleSpeech"_s, expected}}));
    const MonthlyUsageMap months = UsageTracker::loadMonthlyUsage();
    const QString month = UsageTracker::monthKey(QDateTime::currentDateTime());
    EXPECT_EQ(months, (MonthlyUsageMap{{month, {{u"appleSpeech"_s, expected}}}}));
    EXPECT_EQ(UsageTracker::sessionUsage(), (ProviderUsageMap{{u"appleSpeech"_s, expected}}));

    UsageTracker::recordUsage(TranscriptionProvider::gemini, AudioSeconds{90.0}, WordCount{200}, UsDollars{0.0075});
    UsageTracker::recordUsage(TranscriptionProvider::gemini, AudioSeconds{30.0}, WordCount{50}, UsDollars{0.0025});
    const ProviderUsageSummary gemini = UsageTracker::allTimeSummary(TranscriptionProvider::gemini);
    EXPECT_EQ(gemini.recordingCount, 2);
    EXPECT_EQ(gemini.duration, 120.0);
    EXPECT_EQ(gemini.wordCount, 250);
    // 0.0075 + 0.0025 is not exactly 0.01 in floating point, so a tolerant comparison is used.
    EXPECT_DOUBLE_EQ(gemini.estimatedCost, 0.01);
    // Row 0 is gemini in the fixed row order.
    EXPECT_EQ(UsageTracker::currentMonthSummaries().at(0).recordingCount, 2);
    EXPECT_EQ(UsageTracker::providerSummaries(UsageTracker::sessionUsage()).at(0).wordCount, 250);
    // recordUsage does not post a usage-stats update on its own.
    EXPECT_EQ(usageStatsUpdates, 0);  // the caller posts after adding the record
}

// The stored form is an object of exactly four keys per provider, all required.
TEST_F(UsageTrackerUsage, StoredUsageFormAndStrictness) {
    UsageTracker::recordUsage(TranscriptionProvider::metaMuse, AudioSeconds{30.0}, WordCount{7}, UsDollars{0.0015});
    const QJsonObject allTime = QJsonDocument::fromJson(storedBytes(kAllTime)).object();
    EXPECT_EQ(allTime.keys(), QStringList{u"metaMuse"_s});
    EXPECT_EQ(allTime.value("metaMuse"_L1).toObject().keys(),
              (QStringList{u"duration"_s, u"estimatedCost"_s, u"recordingCount"_s, u"wordCount"_s}));

    // A missing key makes the whole map unreadable: it is rebuilt from the (empty)
    // history, and nothing is written back.
    storeBytes(kAllTime, R"({"metaMuse":{"recordingCount":1,"duration":30,"wordCount":7}})");
    // estimatedCost is missing, so the whole map is rejected. The empty history rebuilds an empty
    // map, and the stored bytes are left as they were.
    EXPECT_TRUE(UsageTracker::loadAllTimeUsage().isEmpty());
    EXPECT_EQ(storedBytes(kAllTime), R"({"metaMuse":{"recordingCount":1,"duration":30,"wordCount":7}})");
}

TEST_F(UsageTrackerUsage, MissingOrDamagedMapsAreRebuiltFromRecognisedHistoryRecords) {
    // "Local Whisper → English" is not recognised, and "OpenAI API (GPT Live fallback)" counts as
    // openAI. The two Gemini records add up to 60 + 30 = 90 s, 10 + 5 = 15 words and 0.005 +
    // 0.0025 = $0.0075.
    UsageTracker::saveHistory({
        makeItem(u"Gemini API"_s, 60.0, 10, 0.005),
        makeItem(u"Local Whisper → English"_s, 20.0, 4, 0.0),
        makeItem(u"OpenAI API (GPT Live fallback)"_s, 30.0, 6, 0.00225),
        makeItem(u"Gemini API"_s, 30.0, 5, 0.0025),
    });
    // The null array stands for a missing key. The other three values are invalid JSON, an array
    // instead of an object, and a count of the wrong type.
    for (const QByteArray& damage : {QByteArray(), QByteArray("{not json"), QByteArray("[]"),
                                    QByteArray(R"({"gemini":{"recordingCount":"one"}})")}) {
        if (damage.isNull())
            store.remove(kAllTime);
        else
            storeBytes(kAllTime, damage);
        const ProviderUsageMap rebuilt = UsageTracker::loadAllTimeUsage();
        EXPECT_EQ(rebuilt.keys(), (QStringList{u"gemini"_s, u"openAI"_s}));
        EXPECT_EQ(rebuilt.value(u"gemini"_s), (UsageAggregate{2, 90.0, 15, 0.0075}));
        EXPECT_EQ(rebuilt.value(u"openAI"_s).recordingCount, 1);
        // A second load gives the same map and the stored bytes have changed, which shows the
        // rebuilt map was stored.
        EXPECT_EQ(UsageTracker::loadAllTimeUsage(), rebuilt);  // and written back
        EXPECT_NE(storedBytes(kAllTime), damage);
    }
    // The three damaged values were kept before the rebuilt map replaced them.
    const QStringList kept = keptAside(kAllTime);
    // Only three values were kept aside, because the removed key left nothing to keep.
    ASSERT_EQ(kept.size(), 3);
    QSet<QByteArray> keptBytes;
    for (const QString& file : kept) keptBytes.insert(keptAsideBytes(file));
    EXPECT_EQ(keptBytes, (QSet<QByteArray>{"{not json", "[]", R"({"gemini":{"recordingCount":"one"}})"}));

    // This month has a provider object without its other three keys, so the monthly map is rebuilt
    // from the history. The damaged bytes are kept aside.
    storeBytes(kMonthly, R"({"2019-01":{"gemini":{"recordingCount":7}}})");
    EXPECT_EQ(UsageTracker::loadMonthlyUsage().size(), 1);
    ASSERT_EQ(keptAside(kMonthly).size(), 1);
    EXPECT_EQ(keptAsideBytes(keptAside(kMonthly).first()), R"({"2019-01":{"gemini":{"recordingCount":7}}})");
}

// When the rebuild recognises no records, neither key is written.
TEST_F(UsageTrackerUsage, RebuildOfUnrecognisedHistoryWritesNothing) {
    UsageTracker::saveHistory({makeItem(u"Local Whisper → English"_s)});
    EXPECT_TRUE(UsageTracker::loadAllTimeUsage().isEmpty());
    EXPECT_TRUE(UsageTracker::loadMonthlyUsage().isEmpty());
    EXPECT_FALSE(store.hasStoredValue(kAllTime));
    EXPECT_FALSE(store.hasStoredValue(kMonthly));
}

// Usage is recorded before the record enters the history: a rebuild during the
// recording must not count the new transcription twice.
TEST_F(UsageTrackerUsage, RecordingAfterALostMapCountsEachTranscriptionOnce) {
    // The all-time map is absent, so recordUsage first rebuilds it from this one openAILive record
    // and then adds the new one, giving 2. The session map counts only the call itself.
    UsageTracker::saveHistory({makeItem(u"OpenAI GPT Live"_s, 60.0, 100, 0.017)});
    UsageTracker::recordUsage(TranscriptionProvider::openAILive, AudioSeconds{60.0}, WordCount{90}, UsDollars{0.017});
    EXPECT_EQ(UsageTracker::allTimeSummary(TranscriptionProvider::openAILive).recordingCount, 2);
    // Row 3 is openAILive.
    EXPECT_EQ(UsageTracker::currentMonthSummaries().at(3).recordingCount, 2);
    EXPECT_EQ(UsageTracker::sessionUsage().value(u"openAILive"_s).recordingCount, 1);
}

TEST_F(UsageTrackerUsage, MonthlyRebuildUsesLocalMonths) {
    // The zone is restored when this object goes out of scope at the end of the test.
    LocalTimeZone zone("America/Los_Angeles");
    // 23:59 on New Year's Eve in Los Angeles is already January in UTC.
    const QDateTime newYearsEve(QDate(2024, 12, 31), QTime(23, 59), Qt::LocalTime);
    const QDateTime march(QDate(2025, 3, 14), QTime(9, 5), Qt::LocalTime);
    EXPECT_EQ(UsageTracker::monthKey(newYearsEve), u"2024-12"_s);
    // The UTC instant is in January, but monthKey still gives December, so the key is taken from
    // local time.
    EXPECT_EQ(UsageTracker::monthKey(newYearsEve.toUTC()), u"2024-12"_s);
    EXPECT_EQ(UsageTracker::monthKey(march), u"2025-03"_s);
    // The year is zero-padded to four digits, and an invalid date-time gives "0000-00".
    EXPECT_EQ(UsageTracker::monthKey(QDateTime(QDate(987, 1, 5), QTime(12, 0), Qt::LocalTime)), u"0987-01"_s);
    EXPECT_EQ(UsageTracker::monthKey(QDateTime()), u"0000-00"_s);

    // December holds only the first Gemini record. In March, Gemini has 20 s and Meta Muse has one
    // recording.
    UsageTracker::saveHistory({makeItem(u"Gemini API"_s, 10.0, 1, 0.1, newYearsEve),
                               makeItem(u"Meta Muse API"_s, 10.0, 1, 0.1, march),
                               makeItem(u"Gemini API"_s, 20.0, 1, 0.1, march)});
    const MonthlyUsageMap months = UsageTracker::loadMonthlyUsage();
    EXPECT_EQ(months.keys(), (QStringList{u"2024-12"_s, u"2025-03"_s}));
    EXPECT_EQ(months.value(u"2024-12"_s).keys(), QStringList{u"gemini"_s});
    EXPECT_EQ(months.value(u"2025-03"_s).value(u"gemini"_s).duration, 20.0);
    EXPECT_EQ(months.value(u"2025-03"_s).value(u"metaMuse"_s).recordingCount, 1);
    EXPECT_TRUE(store.hasStoredValue(kMonthly));
}

TEST_F(UsageTrackerUsage, NonFiniteValuesNeverEnterTheUsageMaps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    UsageTracker::recordUsage(TranscriptionProvider::gemini, AudioSeconds{10.0}, WordCount{3}, UsDollars{0.001});
    // The NaN duration and infinite cost add nothing, but the recording and its 4 words still
    // count: 2 recordings, 10 s, 3 + 4 = 7 words, $0.001.
    UsageTracker::recordUsage(TranscriptionProvider::gemini, AudioSeconds{nan}, WordCount{4}, UsDollars{infinity});
    const UsageAggregate gemini = UsageTracker::loadAllTimeUsage().value(u"gemini"_s);
    EXPECT_EQ(gemini, (UsageAggregate{2, 10.0, 7, 0.001}));
    EXPECT_EQ(UsageTracker::sessionUsage().value(u"gemini"_s), gemini);
    EXPECT_EQ(UsageTracker::currentMonthSummaries().at(0).duration, 10.0);
}

// Counts at the end of the 64-bit range (a hand-edited or very old file) stay there
// instead of wrapping to negative totals.
TEST_F(UsageTrackerUsage, HugeStoredCountsSaturate) {
    // recordingCount is already at the qint64 maximum. Adding 5000 words to 9223372036854775000
    // would pass the maximum (…807) by 4193, so both totals clamp there.
    storeBytes(kAllTime, R"({"gemini":{"recordingCount":9223372036854775807,"duration":1,)"
                         R"("wordCount":9223372036854775000,"estimatedCost":0}})");
    UsageTracker::recordUsage(TranscriptionProvider::gemini, AudioSeconds{1.0}, WordCount{5000}, UsDollars{0.0});
    const UsageAggregate gemini = UsageTracker::loadAllTimeUsage().value(u"gemini"_s);
    EXPECT_EQ(gemini.recordingCount, std::numeric_limits<qint64>::max());
    EXPECT_EQ(gemini.wordCount, std::numeric_limits<qint64>::max());
    // Clamping also applies at the low end. Sums inside the range are unaffected.
    EXPECT_EQ(saturatingAdd(std::numeric_limits<qint64>::min(), -1), std::numeric_limits<qint64>::min());
    EXPECT_EQ(saturatingAdd(-5, 3), -2);
}

TEST_F(UsageTrackerUsage, SummariesIgnoreKeysThatAreNotProviders) {
    // Only the exact key "openAI" matches a provider. "OpenAI" and "x" are skipped, so the total
    // over all rows stays at 3.
    const ProviderUsageMap usage{{u"openAI"_s, {3, 1.0, 2, 0.5}}, {u"OpenAI"_s, {9, 9, 9, 9}}, {u"x"_s, {1, 1, 1, 1}}};
    const auto rows = UsageTracker::providerSummaries(usage);
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[2].provider, TranscriptionProvider::openAI);
    EXPECT_EQ(rows[2].recordingCount, 3);
    qint64 total = 0;
    for (const auto& row : rows) total += row.recordingCount;
    EXPECT_EQ(total, 3);
}

TEST_F(UsageTrackerUsage, DictationLengthSummariesGroupMeasuredRecordsByExactName) {
    // Only items given diagnostics by measurements count as measured. The Gemini item below has
    // none and forms no group.
    const auto measured = [](const QString& engine, double duration) {
        HistoryItem item = makeItem(engine, duration);
        item.diagnostics = measurements(0.5, 1000);
        return item;
    };
    UsageTracker::saveHistory({measured(u"Local Whisper"_s, 5.0), measured(u"apple speech"_s, 1.0),
                               measured(u"Apple Speech"_s, 8.0), makeItem(u"Gemini API"_s, 99.0),
                               measured(u"Apple Speech"_s, 3.0), measured(u"Local Whisper → English"_s, 2.0)});
    const auto summaries = UsageTracker::dictationLengthSummaries();
    QStringList engines;
    for (const auto& summary : summaries) engines.append(summary.engine);
    // Four groups: "Local Whisper", "apple speech", "Apple Speech" and "Local Whisper → English".
    ASSERT_EQ(engines.size(), 4);
    // Case is ignored for the order but every exact name keeps its own group.
    const QStringList firstTwo = engines.mid(0, 2);
    // The two Apple names are equal when case is ignored, so their relative order is not fixed and
    // they are compared as a set.
    EXPECT_EQ(QSet<QString>(firstTwo.begin(), firstTwo.end()), (QSet<QString>{u"Apple Speech"_s, u"apple speech"_s}));
    EXPECT_EQ(engines.mid(2), (QStringList{u"Local Whisper"_s, u"Local Whisper → English"_s}));
    const auto onDeviceSpeech = std::find_if(summaries.begin(), summaries.end(),
                                          [](const auto& s) { return s.engine == u"Apple Speech"_s; });
    // The two "Apple Speech" records, 8 s and 3 s, give a count of 2 and a longest of 8 s.
    EXPECT_EQ(onDeviceSpeech->measuredCount, 2);
    EXPECT_EQ(onDeviceSpeech->longestCompletedDuration, 8.0);

    // Grouping the whole history includes unmeasured records too, so Gemini has a group here.
    const auto groups = UsageTracker::groupHistoryByEngine(UsageTracker::loadHistory());
    EXPECT_EQ(groups.value(u"Apple Speech"_s).size(), 2);
    EXPECT_EQ(groups.value(u"Apple Speech"_s).first().duration, 8.0);  // in the given order
    EXPECT_EQ(groups.value(u"Gemini API"_s).size(), 1);
}

}  // namespace
