/*
 * Saves an unreadable setting before it is overwritten. It turns the value into bytes, picks a
 * name that no file and no stored setting uses yet, and writes the file atomically. When that
 * write fails, it stores the bytes as a setting instead.
 */
#include "settings/UnreadableSettingAside.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

void keepUnreadableSettingAside(const QString& key, const QVariant& storedValue) {
    // A QByteArray is kept verbatim. Any other value is wrapped in a one-element JSON array, so a
    // bare scalar still makes a valid document.
    const QByteArray bytes =
        storedValue.metaType().id() == QMetaType::QByteArray
            ? storedValue.toByteArray()
            : QJsonDocument(QJsonArray{QJsonValue::fromVariant(storedValue)}).toJson(QJsonDocument::Compact);

    Defaults& defaults = Defaults::standard();
    // When the store has no file path, the platform settings directory is used.
    const QString folder = defaults.filePath().isEmpty() ? Paths::settingsDirectory()
                                                         : QFileInfo(defaults.filePath()).absolutePath();
    // Never replace an earlier copy, even one kept in the same millisecond.
    const QString stamped = key + u".unreadable-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s);
    QString name = stamped;
    // Appends -2, -3 and so on until neither a file nor a setting has the name, so both
    // destinations stay unused.
    for (int n = 2; QFileInfo::exists(folder + u'/' + name + u".json"_s) || defaults.hasStoredValue(name); ++n)
        name = stamped + u'-' + QString::number(n);
    const QString path = folder + u'/' + name + u".json"_s;
    QDir().mkpath(folder);
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves no partial file.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        Log::line(u"UsageTracker: the stored %1 could not be read; kept its %2 bytes in %3"_s.arg(key).arg(bytes.size()).arg(path));
        return;
    }
    defaults.set(name, bytes);
    Log::line(u"UsageTracker: the stored %1 could not be read; kept its %2 bytes under the setting %3"_s.arg(key)
                  .arg(bytes.size())
                  .arg(name));
}
