#pragma once

#include <QObject>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// A user-defaults store: one domain of typed settings, persisted as a JSON file and
// written atomically on every change. Registered defaults live in memory only; they
// answer reads of keys that hold no stored value.
//
// Stored values keep their types: booleans, integers, doubles, strings, arrays and
// dictionaries map to JSON directly; QByteArray and QDateTime values are kept as
// tagged objects ({"$data": base64} and {"$date": seconds since 1970}).
//
// Reads follow the coercions callers rely on: a number answers boolValue() (non-zero
// is true) and a string "true"/"yes"/"false"/"no" or a number in text does too;
// integer() truncates doubles and parses numeric strings, and reads a boolean or a number
// outside the 64-bit range as absent; doubleValue() reads an infinity or NaN as absent;
// stringArray() answers nothing unless every element is a string.
// A stored value that cannot be read as the asked type counts as absent, so the
// registered default answers for it. A missing key reads as false, 0, 0.0 or nothing.
// A settings file that is not JSON is moved aside on load (see takeUnreadableFileCopy()).
class Defaults : public QObject {
    Q_OBJECT
public:
    // The standard domain ("com.brambleway.murmelo") and the app-group suite
    // ("group.com.brambleway.murmelo"), created on first use under
    // $XDG_CONFIG_HOME/Murmelo/ and never destroyed.
    static Defaults& standard();
    static Defaults& appGroup();
    // Test seams: install another store (not owned; pass nullptr to go back to the default).
    static void setStandardForTesting(Defaults* store);
    static void setAppGroupForTesting(Defaults* store);

    static constexpr const char* kStandardDomain = "com.brambleway.murmelo";
    static constexpr const char* kAppGroupSuite = "group.com.brambleway.murmelo";

    // A store backed by the JSON file at filePath; an empty path keeps everything in memory.
    explicit Defaults(QString filePath = {}, QObject* parent = nullptr);

    QString filePath() const { return m_filePath; }

    // Registration domain: merged into the registered values, never written to disk.
    void registerDefaults(const QVariantMap& values);
    bool isRegistered(const QString& key) const;
    QVariantMap registeredDefaults() const;

    // Stored values.
    bool hasStoredValue(const QString& key) const;
    QStringList storedKeys() const;
    void set(const QString& key, const QVariant& value);  // an invalid QVariant removes
    void remove(const QString& key);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant object(const QString& key) const;

    bool boolValue(const QString& key) const;
    qint64 integer(const QString& key) const;
    double doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;

    // Reloads the stored values from the file (another process may have written it).
    void reload();
    // The last write error, empty when the last write succeeded.
    QString lastWriteError() const;
    // Where a settings file that was not valid JSON was moved when it was loaded (beside it,
    // as "<file>.unreadable-<seconds>"), so that the next change does not overwrite it and the
    // next start does not find the same damage again. Answered once: empty when nothing was
    // moved or the answer was already taken. A move that no one asked about (a command line
    // process loaded the file) is noted beside the file ("<file>.unannounced") and answered by
    // the next store of that file that asks, as long as the copy is still there.
    QString takeUnreadableFileCopy();

signals:
    // Emitted on the thread that changed the value, after the change is on disk.
    void valueChanged(const QString& key);

private:
    void load();
    void writeLatest();
    QString unannouncedCopyNotePath() const;

    QString m_filePath;
    mutable QReadWriteLock m_lock;
    QVariantMap m_stored;
    QVariantMap m_registered;
    QString m_lastWriteError;
    QString m_unreadableFileCopy;  // under m_lock
    quint64 m_changes = 0;  // value changes so far (under m_lock)
    QMutex m_writeMutex;    // one writer at a time
    quint64 m_written = 0;  // the changes the file holds (under m_writeMutex)
};
