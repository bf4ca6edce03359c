/*
 * Builds a record's JSON object field by field, in the shapes JsonRecordReader accepts. UUIDs are
 * uppercase without braces, dates are seconds from the reference instant, and optional fields are
 * left out when absent.
 */
#include "transcription/JsonRecordWriter.h"

#include <QJsonArray>
#include <cmath>

void JsonRecordWriter::setDouble(QLatin1StringView key, double value) {
    // JSON has no NaN or infinity, so a non-finite value is written as 0.0.
    m_object.insert(key, std::isfinite(value) ? value : 0.0);
}

void JsonRecordWriter::setInteger(QLatin1StringView key, qint64 value) { m_object.insert(key, value); }

void JsonRecordWriter::setString(QLatin1StringView key, const QString& value) { m_object.insert(key, value); }

void JsonRecordWriter::setStringArray(QLatin1StringView key, const QStringList& value) {
    m_object.insert(key, QJsonArray::fromStringList(value));
}

void JsonRecordWriter::setUuid(QLatin1StringView key, const QUuid& value) {
    // Gives 36 uppercase characters, which requiredUuid accepts in either case.
    m_object.insert(key, value.toString(QUuid::WithoutBraces).toUpper());
}

void JsonRecordWriter::setDate(QLatin1StringView key, const QDateTime& value) {
    // An invalid date has no instant; it is written as the epoch itself.
    const double seconds =
        value.isValid() ? double(value.toMSecsSinceEpoch() - kReferenceDateMSecsSinceEpoch) / 1000.0 : 0.0;
    // For example, a date 1.5 seconds after the reference instant is written as 1.5.
    setDouble(key, seconds);
}

void JsonRecordWriter::setValue(QLatin1StringView key, const QJsonValue& value) { m_object.insert(key, value); }

void JsonRecordWriter::setOptionalDouble(QLatin1StringView key, const std::optional<double>& value) {
    // An absent or non-finite optional double is omitted, and the reader reads it back as absent.
    if (value && std::isfinite(*value)) m_object.insert(key, *value);
}

void JsonRecordWriter::setOptionalInteger(QLatin1StringView key, const std::optional<qint64>& value) {
    if (value) m_object.insert(key, *value);
}

void JsonRecordWriter::setOptionalString(QLatin1StringView key, const std::optional<QString>& value) {
    if (value) m_object.insert(key, *value);
}

void JsonRecordWriter::setOptionalBool(QLatin1StringView key, const std::optional<bool>& value) {
    if (value) m_object.insert(key, *value);
}
