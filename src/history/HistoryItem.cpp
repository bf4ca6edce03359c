/*
 * Converts history records to and from their stored JSON and builds the clipboard text. toJson and
 * fromJson go field by field through the record writer and reader. encodeArray and decodeArray
 * wrap them for a whole history, so one unreadable record makes the whole decode give none.
 */
#include "history/HistoryItem.h"

#include "transcription/JsonRecordReader.h"
#include "transcription/JsonRecordWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

namespace {
// Absent and whitespace-only text both count as blank, so a translation of "  " adds no section.
bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }
}  // namespace

QString HistoryItem::combinedText() const {
    // The main text always comes first, even when empty. join puts the separator only between
    // sections, so a record with nothing else gives its text unchanged.
    QStringList sections{text};
    if (!isBlank(translationText)) sections.append(u"Translation\n"_s + *translationText);
    if (!isBlank(enrichmentText)) {
        QString heading = u"AI Enrichment"_s;
        // The provider appears in the heading only when set: provider P gives "AI Enrichment (P)".
        // The body itself still has to be non-blank.
        if (enrichmentProvider) heading += u" ("_s + *enrichmentProvider + u")"_s;
        sections.append(heading + u"\n"_s + *enrichmentText);
    }
    return sections.join(u"\n\n---\n\n"_s);
}

QJsonObject HistoryItem::toJson() const {
    JsonRecordWriter writer;
    writer.setUuid("id"_L1, id);
    writer.setDate("date"_L1, date);
    writer.setDouble("duration"_L1, duration);
    writer.setInteger("wordCount"_L1, wordCount);
    writer.setString("text"_L1, text);
    writer.setOptionalString("rawText"_L1, rawText);
    writer.setOptionalString("translationText"_L1, translationText);
    writer.setStringArray("targetLanguages"_L1, targetLanguages);
    writer.setDouble("estimatedCost"_L1, estimatedCost);
    writer.setString("engine"_L1, engine);
    writer.setOptionalString("enrichmentText"_L1, enrichmentText);
    writer.setOptionalString("enrichmentProvider"_L1, enrichmentProvider);
    // The state is stored as its raw value string and its key is left out when absent, like the
    // optional strings around it.
    if (enrichmentState) writer.setString("enrichmentState"_L1, rawValue(*enrichmentState));
    writer.setOptionalString("enrichmentError"_L1, enrichmentError);
    writer.setOptionalDouble("enrichmentEstimatedCost"_L1, enrichmentEstimatedCost);
    if (diagnostics) writer.setValue("diagnostics"_L1, diagnostics->toJson());
    return writer.object();
}

std::optional<HistoryItem> HistoryItem::fromJson(const QJsonValue& value) {
    JsonRecordReader reader(value);
    HistoryItem item;
    item.id = reader.requiredUuid("id"_L1);
    item.date = reader.requiredDate("date"_L1);
    item.duration = reader.requiredDouble("duration"_L1);
    item.wordCount = reader.requiredInteger("wordCount"_L1);
    item.text = reader.requiredString("text"_L1);
    item.rawText = reader.optionalString("rawText"_L1);
    item.translationText = reader.optionalString("translationText"_L1);
    item.targetLanguages = reader.requiredStringArray("targetLanguages"_L1);
    item.estimatedCost = reader.requiredDouble("estimatedCost"_L1);
    item.engine = reader.requiredString("engine"_L1);
    item.enrichmentText = reader.optionalString("enrichmentText"_L1);
    item.enrichmentProvider = reader.optionalString("enrichmentProvider"_L1);
    // A state string that is present but names no known state fails the reader, so the whole
    // record is rejected rather than read with no state.
    if (const auto state = reader.optionalString("enrichmentState"_L1)) {
        item.enrichmentState = enrichmentStateFromRawValue(*state);
        if (!item.enrichmentState) reader.fail();
    }
    item.enrichmentError = reader.optionalString("enrichmentError"_L1);
    item.enrichmentEstimatedCost = reader.optionalDouble("enrichmentEstimatedCost"_L1);
    // Diagnostics that are present but unreadable also fail the record instead of being dropped.
    if (const auto nested = reader.optionalValue("diagnostics"_L1)) {
        item.diagnostics = TranscriptionDiagnostics::fromJson(*nested);
        if (!item.diagnostics) reader.fail();
    }
    // Required reads above are only checked here, once. Any earlier failure gives none, so a
    // partly filled item is never returned.
    if (!reader.ok()) return std::nullopt;
    return item;
}

QByteArray HistoryItem::encodeArray(const QList<HistoryItem>& items) {
    QJsonArray array;
    for (const HistoryItem& item : items) array.append(item.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<HistoryItem>> HistoryItem::decodeArray(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    const QJsonArray array = document.array();
    QList<HistoryItem> items;
    items.reserve(array.size());
    for (const QJsonValue& element : array) {
        auto item = HistoryItem::fromJson(element);
        // Stops at the first unreadable element: the result is every element or none.
        if (!item) return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}
