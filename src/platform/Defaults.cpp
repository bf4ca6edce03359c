#include "platform/Defaults.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <atomic>
#include <utility>

namespace {

// A double as a 64-bit integer, truncated; nothing when it is not finite or lies outside
// the integer range (converting such a double is undefined, and a hand-edited 1e19 is no
// meaningful count or index anyway).
std::optional<qint64> wholeNumber(double number) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit) return std::nullopt;
    return qint64(number);
}

std::atomic<Defaults*> g_standardOverride{nullptr};
std::atomic<Defaults*> g_appGroupOverride{nullptr};

QString domainFile(const char* domain) {
    return Paths::settingsDirectory() + QLatin1Char('/') + QLatin1String(domain) + QStringLiteral(".json");
}

QJsonValue toJson(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject{{QStringLiteral("$date"), double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) array.append(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

QVariant fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // Whole numbers written without a fraction come back as integers, others as doubles.
        return value.toVariant();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray()) list.append(fromJson(element));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.contains(QStringLiteral("$data")))
            return QByteArray::fromBase64(object.value(QStringLiteral("$data")).toString().toLatin1());
        if (object.size() == 1 && object.contains(QStringLiteral("$date"))) {
            const auto milliseconds = wholeNumber(object.value(QStringLiteral("$date")).toDouble() * 1000.0);
            return milliseconds ? QVariant(QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC)) : QVariant();
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    default:
        return {};
    }
}

bool isNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

}  // namespace

Defaults& Defaults::standard() {
    if (Defaults* store = g_standardOverride.load()) return *store;
    static Defaults* shared = new Defaults(domainFile(kStandardDomain));  // never destroyed
    return *shared;
}

Defaults& Defaults::appGroup() {
    if (Defaults* store = g_appGroupOverride.load()) return *store;
    static Defaults* shared = new Defaults(domainFile(kAppGroupSuite));  // never destroyed
    return *shared;
}

void Defaults::setStandardForTesting(Defaults* store) { g_standardOverride = store; }
void Defaults::setAppGroupForTesting(Defaults* store) { g_appGroupOverride = store; }

Defaults::Defaults(QString filePath, QObject* parent) : QObject(parent), m_filePath(std::move(filePath)) {
    load();
}

void Defaults::registerDefaults(const QVariantMap& values) {
    QWriteLocker locker(&m_lock);
    for (auto it = values.begin(); it != values.end(); ++it) m_registered.insert(it.key(), it.value());
}

bool Defaults::isRegistered(const QString& key) const {
    QReadLocker locker(&m_lock);
    return m_registered.contains(key);
}

QVariantMap Defaults::registeredDefaults() const {
    QReadLocker locker(&m_lock);
    return m_registered;
}

bool Defaults::hasStoredValue(const QString& key) const {
    QReadLocker locker(&m_lock);
    return m_stored.contains(key);
}

QStringList Defaults::storedKeys() const {
    QReadLocker locker(&m_lock);
    return m_stored.keys();
}

void Defaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        QWriteLocker locker(&m_lock);
        // Keep exactly what the file will hold; bytes come back unchanged, so skip the base64 round trip.
        const bool isData = value.metaType().id() == QMetaType::QByteArray;
        m_stored.insert(key, isData ? value : fromJson(toJson(value)));
        ++m_changes;
    }
    writeLatest();
    emit valueChanged(key);
}

void Defaults::remove(const QString& key) {
    {
        QWriteLocker locker(&m_lock);
        if (!m_stored.remove(key)) return;
        ++m_changes;
    }
    writeLatest();
    emit valueChanged(key);
}

QVariant Defaults::object(const QString& key) const {
    QReadLocker locker(&m_lock);
    auto stored = m_stored.constFind(key);
    if (stored != m_stored.constEnd()) return stored.value();
    return m_registered.value(key);
}

namespace {

// A stored value that cannot be read as the asked type counts as absent: the registered
// default answers for it, so a damaged hand edit never picks something the user did not
// choose (an engine, say). Without a registered value the read answers as for a missing key.
template <typename Reader>
auto readStoredElseRegistered(const Defaults& store, const QString& key, Reader read) -> decltype(read(QVariant())) {
    if (auto value = read(store.object(key))) return value;
    return read(store.registeredDefaults().value(key));  // a shared copy, not a deep one
}

std::optional<bool> asBool(const QVariant& value) {
    if (isNumber(value)) return value.toDouble() != 0.0;
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("no")) return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? std::optional<bool>(number != 0.0) : std::nullopt;
}

std::optional<qint64> asInteger(const QVariant& value) {
    // A boolean is no choice among numbered options: `"TranscriptionEngine": false` must not
    // pick engine 0.
    if (value.metaType().id() == QMetaType::Bool) return std::nullopt;
    if (isNumber(value)) {
        if (value.metaType().id() != QMetaType::Double) return value.toLongLong();
        return wholeNumber(value.toDouble());
    }
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    bool ok = false;
    const QString text = value.toString().trimmed();
    const qint64 parsed = text.toLongLong(&ok);
    if (ok) return parsed;
    const double number = text.toDouble(&ok);
    return ok ? wholeNumber(number) : std::nullopt;
}

// JSON holds no infinity or NaN: one read from a hand-edited text ("nan", "inf") or an
// overflowing 1e400 is damage, and would spread into every total it is added to.
std::optional<double> asDouble(const QVariant& value) {
    std::optional<double> number;
    if (isNumber(value)) {
        number = value.toDouble();
    } else if (value.metaType().id() == QMetaType::QString) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<QString> asString(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QString) return value.toString();
    if (isNumber(value) && value.metaType().id() != QMetaType::Bool) return value.toString();
    return std::nullopt;
}

bool isList(const QVariant& value) {
    const int type = value.metaType().id();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

std::optional<QStringList> asStringArray(const QVariant& value) {
    if (!isList(value)) return std::nullopt;
    QStringList result;
    for (const QVariant& element : value.toList()) {
        if (element.metaType().id() != QMetaType::QString) return std::nullopt;
        result.append(element.toString());
    }
    return result;
}

}  // namespace

bool Defaults::boolValue(const QString& key) const { return readStoredElseRegistered(*this, key, asBool).value_or(false); }

qint64 Defaults::integer(const QString& key) const { return readStoredElseRegistered(*this, key, asInteger).value_or(0); }

double Defaults::doubleValue(const QString& key) const {
    return readStoredElseRegistered(*this, key, asDouble).value_or(0.0);
}

std::optional<QString> Defaults::string(const QString& key) const { return readStoredElseRegistered(*this, key, asString); }

std::optional<QStringList> Defaults::stringArray(const QString& key) const {
    return readStoredElseRegistered(*this, key, asStringArray);
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    return readStoredElseRegistered(*this, key, [](const QVariant& value) -> std::optional<QByteArray> {
        if (value.metaType().id() == QMetaType::QByteArray) return value.toByteArray();
        return std::nullopt;
    });
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const {
    return readStoredElseRegistered(*this, key, [](const QVariant& value) -> std::optional<QVariantMap> {
        if (value.metaType().id() == QMetaType::QVariantMap) return value.toMap();
        return std::nullopt;
    });
}

std::optional<QVariantList> Defaults::array(const QString& key) const {
    return readStoredElseRegistered(*this, key, [](const QVariant& value) -> std::optional<QVariantList> {
        if (isList(value)) return value.toList();
        return std::nullopt;
    });
}

void Defaults::reload() {
    QStringList changed;
    {
        QWriteLocker locker(&m_lock);
        const QVariantMap before = m_stored;
        load();
        for (auto it = m_stored.begin(); it != m_stored.end(); ++it)
            if (before.value(it.key()) != it.value()) changed.append(it.key());
        for (auto it = before.begin(); it != before.end(); ++it)
            if (!m_stored.contains(it.key())) changed.append(it.key());
    }
    for (const QString& key : changed) emit valueChanged(key);
}

QString Defaults::unannouncedCopyNotePath() const { return m_filePath + QStringLiteral(".unannounced"); }

QString Defaults::takeUnreadableFileCopy() {
    QWriteLocker locker(&m_lock);
    QString copy = std::exchange(m_unreadableFileCopy, QString());
    if (m_filePath.isEmpty()) return copy;
    QFile note(unannouncedCopyNotePath());
    if (!note.open(QIODevice::ReadOnly)) return copy;
    // A path, so a few kilobytes at most; anything longer is not ours.
    constexpr qint64 kLongestNote = 8192;
    const QByteArray bytes = note.size() <= kLongestNote ? note.read(kLongestNote) : QByteArray();
    note.close();
    note.remove();
    // Named only while the copy is still there, and only a copy of this very file.
    const QString noted = QString::fromUtf8(bytes);
    const QString prefix = m_filePath + QStringLiteral(".unreadable-");
    if (copy.isEmpty() && noted.startsWith(prefix) && !noted.mid(prefix.size()).contains(QLatin1Char('/')) &&
        QFileInfo(noted).isFile())
        copy = noted;
    return copy;
}

QString Defaults::lastWriteError() const {
    QReadLocker locker(&m_lock);
    return m_lastWriteError;
}

void Defaults::load() {
    m_stored.clear();
    if (m_filePath.isEmpty()) return;
    QFile file(m_filePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        Log::line(QStringLiteral("Defaults: cannot read %1: %2").arg(m_filePath, file.errorString()));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        // Moved aside rather than overwritten on the next change; moved, not copied, so that
        // the next start does not find (and report) the same damage again.
        file.close();
        const QString stamped = m_filePath + QStringLiteral(".unreadable-") +
                                QString::number(QDateTime::currentSecsSinceEpoch());
        QString aside = stamped;
        for (int n = 2; QFileInfo::exists(aside); ++n) aside = stamped + QLatin1Char('-') + QString::number(n);
        if (!QFile::rename(m_filePath, aside)) {
            Log::line(QStringLiteral("Defaults: %1 is not a settings file (%2) and cannot be moved aside")
                          .arg(m_filePath, error.errorString()));
            return;
        }
        m_unreadableFileCopy = aside;
        Log::line(QStringLiteral("Defaults: %1 is not a settings file (%2); kept it as %3")
                      .arg(m_filePath, error.errorString(), aside));
        // A command that met the damage only said so on its standard error: the note lets the
        // application's next start tell the user too.
        QSaveFile note(unannouncedCopyNotePath());
        const QByteArray path = aside.toUtf8();
        if (!note.open(QIODevice::WriteOnly) || note.write(path) != path.size() || !note.commit())
            Log::line(QStringLiteral("Defaults: cannot write %1: %2").arg(note.fileName(), note.errorString()));
        return;
    }
    m_stored = fromJson(document.object()).toMap();
}

// Serialising and writing happen outside the value lock: a large store takes a while to
// write, and readers on other threads (the GUI) must not wait for the disk. Writers take
// turns, each writing the newest values, so the file never goes back to an older state:
// a writer that finds its change already written by a later one has nothing to do.
void Defaults::writeLatest() {
    if (m_filePath.isEmpty()) return;
    QMutexLocker writing(&m_writeMutex);
    QVariantMap snapshot;
    quint64 changes = 0;
    {
        QReadLocker locker(&m_lock);
        if (m_written == m_changes) return;
        snapshot = m_stored;
        changes = m_changes;
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    const QByteArray bytes = QJsonDocument(toJson(snapshot).toObject()).toJson(QJsonDocument::Indented);
    QString error;
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        Log::line(QStringLiteral("Defaults: cannot write %1: %2").arg(m_filePath, error));
    }
    m_written = changes;
    QWriteLocker locker(&m_lock);
    m_lastWriteError = error;
}
