/*
 * Reads a record's fields from a JSON object with a sticky ok flag. Each accessor clears the flag
 * on a missing or ill-typed value and returns a neutral value, so callers read every field and
 * check once. Optional fields share optionalField, which treats missing or null as absent and
 * marks the record only when a present value fails its conversion. Dates are second offsets from
 * JsonRecordWriter's reference instant, so reader and writer share kReferenceDateMSecsSinceEpoch.
 */
#include "transcription/JsonRecordReader.h"

#include "transcription/JsonRecordWriter.h"

#include <QJsonArray>
#include <cmath>

namespace {
// Stored dates beyond this many seconds from 2001 (about three million years) are damage.
constexpr double kLargestDateOffsetSeconds = 1e14;
}

JsonRecordReader::JsonRecordReader(const QJsonValue& value) {
    // A non-object leaves m_object empty and the record failed, so every later required read fails
    // too.
    if (value.isObject())
        m_object = value.toObject();
    else
        m_ok = false;
}

// A missing key fails the record. A present null is returned as it is, and the typed reader then
// rejects it, since a null is no double, string or array.
QJsonValue JsonRecordReader::required(QLatin1StringView key) {
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd()) {
        m_ok = false;
        return {};
    }
    return it.value();
}

std::optional<double> JsonRecordReader::asDouble(const QJsonValue& value) {
    // QJsonValue keeps every JSON number as a double, so integers pass here too.
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

std::optional<qint64> JsonRecordReader::asInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // toInteger() answers its fallback for fractions and out-of-range numbers: two
    // different fallbacks agree only for a true 64-bit integer.
    const qint64 first = value.toInteger(0);
    // For example, 3.5 answers 0 and then 1, so none; 7 answers 7 both times.
    const qint64 second = value.toInteger(1);
    if (first != second) return std::nullopt;
    return first;
}

double JsonRecordReader::requiredDouble(QLatin1StringView key) {
    const auto number = asDouble(required(key));
    if (!number) m_ok = false;
    return number.value_or(0.0);
}

qint64 JsonRecordReader::requiredInteger(QLatin1StringView key) {
    const auto number = asInteger(required(key));
    if (!number) m_ok = false;
    return number.value_or(0);
}

QString JsonRecordReader::requiredString(QLatin1StringView key) {
    const QJsonValue value = required(key);
    if (!value.isString()) {
        m_ok = false;
        return {};
    }
    return value.toString();
}

QStringList JsonRecordReader::requiredStringArray(QLatin1StringView key) {
    const QJsonValue value = required(key);
    if (!value.isArray()) {
        m_ok = false;
        return {};
    }
    QStringList strings;
    const QJsonArray array = value.toArray();
    strings.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One non-string element fails the record and drops the whole list, not just that element.
        if (!element.isString()) {
            m_ok = false;
            return {};
        }
        strings.append(element.toString());
    }
    return strings;
}

QUuid JsonRecordReader::requiredUuid(QLatin1StringView key) {
    const QString text = requiredString(key);
    const QUuid uuid = QUuid::fromString(text);
    // fromString() also takes braces; the stored form never has them. The nil UUID
    // reads as null, so check it by its text.
    const bool nil = text == QLatin1String("00000000-0000-0000-0000-000000000000");
    // Only the 36-character form passes; a braced form is 38 characters and fails even though
    // fromString parses it. A nil text passes because of the check above.
    if (text.size() != 36 || (uuid.isNull() && !nil)) {
        m_ok = false;
        return {};
    }
    return uuid;
}

QDateTime JsonRecordReader::requiredDate(QLatin1StringView key) {
    const double seconds = requiredDouble(key);
    // Non-finite or huge offsets fail here rather than overflowing the millisecond conversion
    // below.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestDateOffsetSeconds) {
        m_ok = false;
        return {};
    }
    // Rounds to the nearest millisecond; for example, 86400.25 seconds gives 86400250 ms after the
    // reference instant.
    const qint64 msecs = qint64(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(JsonRecordWriter::kReferenceDateMSecsSinceEpoch + msecs, Qt::UTC);
}

std::optional<QJsonValue> JsonRecordReader::optionalValue(QLatin1StringView key) {
    const auto it = m_object.constFind(key);
    // An explicit null is treated the same as a missing key.
    if (it == m_object.constEnd() || it.value().isNull()) return std::nullopt;
    return it.value();
}

template <typename Convert>
auto JsonRecordReader::optionalField(QLatin1StringView key, Convert convert) -> decltype(convert(QJsonValue())) {
    const auto value = optionalValue(key);
    if (!value) return std::nullopt;
    // A failed conversion marks the record but still returns none, so the caller sees the field as
    // absent.
    auto converted = convert(*value);
    if (!converted) m_ok = false;
    return converted;
}

std::optional<double> JsonRecordReader::optionalDouble(QLatin1StringView key) { return optionalField(key, asDouble); }

std::optional<qint64> JsonRecordReader::optionalInteger(QLatin1StringView key) { return optionalField(key, asInteger); }

std::optional<QString> JsonRecordReader::optionalString(QLatin1StringView key) {
    return optionalField(key, [](const QJsonValue& value) {
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    });
}

std::optional<bool> JsonRecordReader::optionalBool(QLatin1StringView key) {
    return optionalField(key, [](const QJsonValue& value) {
        return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
    });
}
