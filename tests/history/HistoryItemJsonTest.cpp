/*
 * Tests how HistoryItem is written to and read from JSON: round trips of a full and a minimal
 * record, which keys are left out, upper-case ids and dates counted in seconds from 2001, a table
 * of field changes that must or must not decode, non-finite numbers, unreadable arrays, and
 * combinedText. Decoding is strict: one bad record makes decodeArray return nothing for the whole
 * array. storedRecord holds only the fields a minimal record needs, while fullItem sets nearly
 * every optional field, diagnostics included.
 */
#include "HistoryTestSupport.h"

#include "history/HistoryItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A complete stored record, as another copy of the application writes it.
QJsonObject storedRecord() {
    return QJsonDocument::fromJson(R"({
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "date": 755000000.5, "duration": 12.5,
        "wordCount": 30, "text": "Hello world", "targetLanguages": ["Spanish"],
        "estimatedCost": 0.00104, "engine": "Gemini API"})")
        .object();
}

HistoryItem fullItem() {
    TranscriptionDiagnostics diagnostics{1.25, 4096, 48000.0, 1, 12.0, 0.4, 11.9, 3, 2, u"base"_s, true,
                                         u"Possible incomplete transcription: gap"_s};
    return HistoryItem{QUuid(u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s),
                       QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC),
                       12.5, 30, u"Hello world"_s, u"hello world um"_s, u"**Spanish:**\nHola mundo"_s,
                       {u"Spanish"_s, u"Chinese (Simplified)"_s}, 0.0010416666666666667, u"Gemini API"_s,
                       u"Summary"_s, u"OpenAI"_s, EnrichmentState::completed, std::nullopt, 0.0002, diagnostics};
}

TEST(HistoryItemJson, FullAndMinimalRecordsRoundTrip) {
    // Covers both ends: a record with almost every optional set and one decoded from only the
    // required fields must each come back equal after encodeArray and decodeArray.
    for (const HistoryItem& item : {fullItem(), *HistoryItem::fromJson(storedRecord())}) {
        const QByteArray bytes = HistoryItem::encodeArray({item});
        const auto decoded = HistoryItem::decodeArray(bytes);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->size(), 1);
        EXPECT_EQ(decoded->first(), item);
    }
}

TEST(HistoryItemJson, AbsentOptionalsLeaveTheirKeysOutAndNoNullIsWritten) {
    const HistoryItem minimal = *HistoryItem::fromJson(storedRecord());
    const QJsonObject json = minimal.toJson();
    const QStringList expectedKeys{u"date"_s, u"duration"_s, u"engine"_s, u"estimatedCost"_s, u"id"_s,
                                   u"targetLanguages"_s, u"text"_s, u"wordCount"_s};
    // QJsonObject returns keys in sorted order, so this also proves the minimal record writes
    // exactly these eight keys and no optional one.
    EXPECT_EQ(json.keys(), expectedKeys);
    EXPECT_FALSE(HistoryItem::encodeArray({fullItem()}).contains("null"));
}

// Dates are seconds since 2001-01-01 00:00 UTC: that instant writes 0.0 and one second later 1.0,
// while reading -1.5 gives 2000-12-31 23:59:58.500.
TEST(HistoryItemJson, IdsAreUpperCaseAndDatesCountFrom2001) {
    HistoryItem item = fullItem();
    item.id = QUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    item.date = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QJsonObject json = item.toJson();
    EXPECT_EQ(json.value("id"_L1).toString(), u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
    EXPECT_EQ(json.value("date"_L1).toDouble(), 0.0);
    item.date = item.date.addSecs(1);
    EXPECT_EQ(item.toJson().value("date"_L1).toDouble(), 1.0);

    json = storedRecord();
    json.insert("id"_L1, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);  // reading accepts either case
    json.insert("date"_L1, -1.5);
    const auto decoded = HistoryItem::fromJson(json);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->id, item.id);
    EXPECT_EQ(decoded->date, QDateTime(QDate(2000, 12, 31), QTime(23, 59, 58, 500), Qt::UTC));
}

// Each change to the valid stored record, and whether it still decodes.
struct Variation {
    const char* name;
    const char* key;
    QJsonValue value;  // Undefined removes the key
    bool decodes;
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const Variation& variation, std::ostream* os) { *os << variation.name; }

class HistoryItemDecoding : public ::testing::TestWithParam<Variation> {};

// Each variation changes one key of the valid record; it is checked alone and then as the second
// record of an array after an untouched one, where a failure must reject the whole array.
TEST_P(HistoryItemDecoding, StrictAboutRequiredFieldsAndTypes) {
    const Variation& variation = GetParam();
    QJsonObject json = storedRecord();
    if (variation.value.isUndefined())
        json.remove(QLatin1StringView(variation.key));
    else
        json.insert(QLatin1StringView(variation.key), variation.value);
    EXPECT_EQ(HistoryItem::fromJson(json).has_value(), variation.decodes);
    // One unreadable record makes the whole stored array unreadable.
    const QByteArray array = QJsonDocument(QJsonArray{storedRecord(), json}).toJson();
    EXPECT_EQ(HistoryItem::decodeArray(array).has_value(), variation.decodes);
}

// Notable cases: a whole float word count decodes but 30.5 does not, an id in braces fails, null
// on an optional key reads as absent but null on a required key fails, unknown keys are ignored,
// only some enrichment state names decode, and diagnostics need both processingDuration and
// audioFileSize.
INSTANTIATE_TEST_SUITE_P(
    Fields, HistoryItemDecoding,
    ::testing::Values(
        Variation{"MissingTargetLanguages", "targetLanguages", QJsonValue::Undefined, false},
        Variation{"MissingId", "id", QJsonValue::Undefined, false},
        Variation{"MissingEngine", "engine", QJsonValue::Undefined, false},
        Variation{"WordCountAsString", "wordCount", u"30"_s, false},
        Variation{"WordCountWithFraction", "wordCount", 30.5, false},
        Variation{"WordCountAsWholeFloat", "wordCount", 30.0, true},
        Variation{"DurationAsString", "duration", u"12.5"_s, false},
        Variation{"RequiredTextNull", "text", QJsonValue::Null, false},
        Variation{"LanguagesHoldNumber", "targetLanguages", QJsonArray{u"Spanish"_s, 3}, false},
        Variation{"IdNotUuid", "id", u"not-a-uuid"_s, false},
        Variation{"IdWithBraces", "id", u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s, false},
        Variation{"DateAsString", "date", u"2024-01-01"_s, false},
        Variation{"DateFarOutOfRange", "date", 1e300, false},
        Variation{"UnknownKeyIgnored", "futureField", u"anything"_s, true},
        Variation{"EnrichmentStateRunning", "enrichmentState", u"running"_s, false},
        Variation{"EnrichmentStatePending", "enrichmentState", u"pending"_s, true},
        Variation{"OptionalNullIsAbsent", "rawText", QJsonValue::Null, true},
        Variation{"OptionalWrongType", "rawText", 5, false},
        Variation{"EnrichmentCostAsString", "enrichmentEstimatedCost", u"0.1"_s, false},
        Variation{"DiagnosticsNotObject", "diagnostics", u"none"_s, false},
        Variation{"DiagnosticsMissingFileSize", "diagnostics", QJsonObject{{"processingDuration"_L1, 1.0}}, false},
        Variation{"DiagnosticsRequiredOnly", "diagnostics",
                  QJsonObject{{"processingDuration"_L1, 1.0}, {"audioFileSize"_L1, 4096}}, true},
        Variation{"DiagnosticsBoolAsNumber", "diagnostics",
                  QJsonObject{{"processingDuration"_L1, 1.0}, {"audioFileSize"_L1, 1},
                              {"whisperVoiceActivityChunking"_L1, 1}},
                  false}),
    [](const ::testing::TestParamInfo<Variation>& info) { return std::string(info.param.name); });

// A file size of 5000000000 does not fit in 32 bits and must come back exact; the diagnostics
// fields not given read as absent, so the result equals the required-only measurements.
TEST(HistoryItemJson, PartialDiagnosticsAndMissingEnrichmentStateReadAsAbsent) {
    QJsonObject json = storedRecord();
    json.insert("diagnostics"_L1, QJsonObject{{"processingDuration"_L1, 2.5}, {"audioFileSize"_L1, 5000000000LL}});
    const auto item = HistoryItem::fromJson(json);
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->enrichmentState.has_value());
    ASSERT_TRUE(item->diagnostics.has_value());
    EXPECT_EQ(item->diagnostics->audioFileSize, 5000000000LL);
    EXPECT_EQ(*item->diagnostics, (measurements(2.5, 5000000000LL)));
}

// Required numbers that are NaN or infinite read back as 0 and optional ones as absent, in both
// the item and its diagnostics, while the text is unaffected.
TEST(HistoryItemJson, NonFiniteNumbersAreWrittenFiniteSoTheSaveCannotFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    HistoryItem item = fullItem();
    item.duration = nan;
    item.estimatedCost = infinity;
    item.enrichmentEstimatedCost = nan;
    item.diagnostics->processingDuration = -infinity;
    item.diagnostics->sampleRate = infinity;

    const auto decoded = HistoryItem::decodeArray(HistoryItem::encodeArray({item}));
    ASSERT_TRUE(decoded.has_value());
    const HistoryItem& back = decoded->first();
    EXPECT_EQ(back.duration, 0.0);                 // required → 0
    EXPECT_EQ(back.estimatedCost, 0.0);
    EXPECT_FALSE(back.enrichmentEstimatedCost);    // optional → absent
    EXPECT_EQ(back.diagnostics->processingDuration, 0.0);
    EXPECT_FALSE(back.diagnostics->sampleRate);
    EXPECT_EQ(back.text, item.text);
}

// Input that is not JSON, an object instead of an array, an array of numbers, truncated JSON and
// empty bytes all give nothing, but an empty array gives an empty list.
TEST(HistoryItemJson, UnreadableStoredValuesDecodeAsNothing) {
    for (const QByteArray& bytes : {QByteArray("not json"), QByteArray("{\"a\":1}"), QByteArray("[1,2]"),
                                   QByteArray("[{\"id\":"), QByteArray()})
        EXPECT_FALSE(HistoryItem::decodeArray(bytes).has_value()) << bytes.constData();
    EXPECT_EQ(HistoryItem::decodeArray("[]"), QList<HistoryItem>());
}

struct CombinedCase {
    const char* name;
    std::optional<QString> translation;
    std::optional<QString> enrichment;
    std::optional<QString> provider;
    QString expected;
};

// The text comes first, then each non-blank section after a \n\n---\n\n separator with its
// heading, the provider in brackets after AI Enrichment when set. Whitespace-only sections are
// skipped even with a provider, and kept sections are not trimmed, so Hola keeps its trailing
// space.
TEST(HistoryItemJson, CombinedTextJoinsTheSectionsThatAreNotBlank) {
    const CombinedCase cases[] = {
        {"textOnly", std::nullopt, std::nullopt, std::nullopt, u"Hi"_s},
        {"blankTranslation", u"  \n\t "_s, std::nullopt, std::nullopt, u"Hi"_s},
        {"translation", u"Hola "_s, std::nullopt, std::nullopt, u"Hi\n\n---\n\nTranslation\nHola "_s},
        {"enrichmentWithoutProvider", std::nullopt, u"Sum"_s, std::nullopt, u"Hi\n\n---\n\nAI Enrichment\nSum"_s},
        {"blankEnrichment", std::nullopt, u"\n"_s, u"Gemini"_s, u"Hi"_s},
        {"all", u"Hola"_s, u"Sum"_s, u"Gemini"_s,
         u"Hi\n\n---\n\nTranslation\nHola\n\n---\n\nAI Enrichment (Gemini)\nSum"_s},
    };
    for (const CombinedCase& c : cases) {
        HistoryItem item = fullItem();
        item.text = u"Hi"_s;
        item.translationText = c.translation;
        item.enrichmentText = c.enrichment;
        item.enrichmentProvider = c.provider;
        EXPECT_EQ(item.combinedText(), c.expected) << c.name;
    }
}

}  // namespace
