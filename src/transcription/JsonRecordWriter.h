#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <optional>

// Writing of one stored record as a JSON object: absent optionals leave their key out.
// JSON has no form for a non-finite number and one would make the whole stored value
// unwritable, so a required one is written as 0 and an optional one is left out.
class JsonRecordWriter {
public:
    void setDouble(QLatin1StringView key, double value);
    void setInteger(QLatin1StringView key, qint64 value);
    void setString(QLatin1StringView key, const QString& value);
    void setStringArray(QLatin1StringView key, const QStringList& value);
    void setUuid(QLatin1StringView key, const QUuid& value);      // upper-case 36-character form
    void setDate(QLatin1StringView key, const QDateTime& value);  // seconds since 1 January 2001 UTC
    void setValue(QLatin1StringView key, const QJsonValue& value);

    void setOptionalDouble(QLatin1StringView key, const std::optional<double>& value);
    void setOptionalInteger(QLatin1StringView key, const std::optional<qint64>& value);
    void setOptionalString(QLatin1StringView key, const std::optional<QString>& value);
    void setOptionalBool(QLatin1StringView key, const std::optional<bool>& value);

    const QJsonObject& object() const { return m_object; }

    // 1 January 2001 00:00:00 UTC in milliseconds since 1970, the epoch of stored dates.
    static constexpr qint64 kReferenceDateMSecsSinceEpoch = 978307200000LL;

private:
    QJsonObject m_object;
};
