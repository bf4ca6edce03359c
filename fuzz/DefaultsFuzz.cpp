// Any bytes as the settings file, hand-edited or damaged: every key read with every typed read.
#include "platform/Defaults.h"

#include <QTemporaryDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir* dir = new QTemporaryDir;
    const QString path = dir->filePath(QStringLiteral("settings.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    Defaults store(path);
    // The keys the file names, as far as it is JSON at all, and one it doesn't.
    QStringList keys = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)))
                           .object()
                           .keys();
    keys << QStringLiteral("SelectedShortcutIndex");
    for (const QString& key : keys) {
        (void)store.boolValue(key);
        (void)store.integer(key);
        (void)store.doubleValue(key);
        (void)store.string(key);
        (void)store.stringArray(key);
        (void)store.dictionary(key);
        (void)store.data(key);
    }
    // A damaged file was moved aside: remove it, or the runs fill the folder.
    if (const QString kept = store.takeUnreadableFileCopy(); !kept.isEmpty()) QFile::remove(kept);
    return 0;
}
