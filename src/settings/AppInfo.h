#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The application's information entries: its name, version and build, set by the build
// (CMake) and read by the windows that show them. An entry is used only when it is a
// string (even an empty one); otherwise the fallback answers.
namespace AppInfo {

inline constexpr const char* kDisplayNameKey = "DisplayName";  // fallback: kNameKey
inline constexpr const char* kNameKey = "Name";                // fallback: "The Vellicor"
inline constexpr const char* kShortVersionKey = "ShortVersion";  // fallback: "1.0"
inline constexpr const char* kBuildKey = "Build";                // fallback: "1"

// The entries of this build.
QVariantMap entries();
// Test seam: other entries (nullptr-like: an invalid QVariant restores the build's own).
void setEntriesForTesting(const QVariant& entries);

QString displayName();
QString shortVersion();
QString build();
// "Version <short version> (Build <build>)".
QString versionLine();

}  // namespace AppInfo
