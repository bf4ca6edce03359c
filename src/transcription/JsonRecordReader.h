#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QUuid>
#include <optional>

// Strict reading of one stored record (a JSON object). A missing or ill-typed required
// field, or an ill-typed optional one, marks the whole record as unreadable; a missing
// optional field or a null reads as absent; keys nobody asks for are ignored.
//
// Read every field, then check ok(): the readers return a neutral value after a failure.
class JsonRecordReader {
public:
    explicit JsonRecordReader(const QJsonValue& value);

    bool ok() const { return m_ok; }

    double requiredDouble(QLatin1StringView key);
    qint64 requiredInteger(QLatin1StringView key);
    QString requiredString(QLatin1StringView key);
    QStringList requiredStringArray(QLatin1StringView key);
    QUuid requiredUuid(QLatin1StringView key);      // canonical 36-character form, either case
    QDateTime requiredDate(QLatin1StringView key);  // seconds since 1 January 2001 UTC

    std::optional<double> optionalDouble(QLatin1StringView key);
    std::optional<qint64> optionalInteger(QLatin1StringView key);
    std::optional<QString> optionalString(QLatin1StringView key);
    std::optional<bool> optionalBool(QLatin1StringView key);
    // The raw value of an optional field; none when missing or null.
    std::optional<QJsonValue> optionalValue(QLatin1StringView key);

    void fail() { m_ok = false; }

private:
    QJsonValue required(QLatin1StringView key);
    // An optional field through `convert` (value → optional); a failed conversion marks the record.
    template <typename Convert>
    auto optionalField(QLatin1StringView key, Convert convert) -> decltype(convert(QJsonValue()));
    static std::optional<double> asDouble(const QJsonValue& value);
    static std::optional<qint64> asInteger(const QJsonValue& value);

    QJsonObject m_object;
    bool m_ok = true;
};
