/*
 * Supplies the application's name, version and build, either from the entries built into this
 * binary or from entries a test swaps in. Each accessor reads the map afresh and uses its fallback
 * when an entry is missing or is not a string.
 */
#include "settings/AppInfo.h"

#include <optional>

#ifndef VELLICOR_BUILD_NUMBER
#define VELLICOR_BUILD_NUMBER "1"
#endif

namespace AppInfo {
namespace {

// Holds the test override. It stays invalid until setEntriesForTesting stores a value, and storing
// an invalid QVariant switches back to the built-in entries.
QVariant& testEntries() {
    static QVariant entries;
    return entries;
}

// The entry when it holds a string, else nothing.
std::optional<QString> stringEntry(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QString::fromLatin1(key));
    // A number or any other non-string value counts as absent, so the caller's fallback answers.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

}  // namespace

QVariantMap entries() {
    if (testEntries().isValid()) return testEntries().toMap();
    return {
        {QString::fromLatin1(kDisplayNameKey), QStringLiteral("The Vellicor")},
        {QString::fromLatin1(kNameKey), QStringLiteral("The Vellicor")},
        {QString::fromLatin1(kShortVersionKey), QStringLiteral(VELLICOR_VERSION)},
        {QString::fromLatin1(kBuildKey), QStringLiteral(VELLICOR_BUILD_NUMBER)},
    };
}

void setEntriesForTesting(const QVariant& entries) { testEntries() = entries; }

QString displayName() {
    const QVariantMap map = entries();
    // DisplayName wins, then Name, then the fixed name.
    if (auto name = stringEntry(map, kDisplayNameKey)) return *name;
    if (auto name = stringEntry(map, kNameKey)) return *name;
    return QStringLiteral("The Vellicor");
}

QString shortVersion() { return stringEntry(entries(), kShortVersionKey).value_or(QStringLiteral("1.0")); }

QString build() { return stringEntry(entries(), kBuildKey).value_or(QStringLiteral("1")); }

// For example, a short version "1.2" and a build "34" give "Version 1.2 (Build 34)".
QString versionLine() { return QStringLiteral("Version %1 (Build %2)").arg(shortVersion(), build()); }

}  // namespace AppInfo
