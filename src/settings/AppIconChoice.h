#pragma once

#include <QIcon>
#include <QString>
#include <array>
#include <optional>

// The application icons the user can choose; stored as the raw value under "AppIconStyle".
enum class AppIconChoice : int { largeDictaphone = 0, classicDictaphone = 1, typewriter = 2, vellicor = 3, steno = 4 };

namespace AppIconChoices {
constexpr std::array<AppIconChoice, 5> all{AppIconChoice::largeDictaphone, AppIconChoice::classicDictaphone,
                                           AppIconChoice::typewriter, AppIconChoice::vellicor, AppIconChoice::steno};
// The case of a raw value; none outside 0 to 4.
std::optional<AppIconChoice> fromRawValue(qint64 raw);
// "AppIconDictaphoneLarge", "AppIconDictaphoneClassic", "AppIconTypewriter", "AppIconVellicor", "AppIconSteno".
QString assetName(AppIconChoice choice);
// The choice's image, none when its asset is missing.
std::optional<QIcon> image(AppIconChoice choice);
// Where an image asset of the application's resources lives.
QString assetPath(const QString& assetName);
}  // namespace AppIconChoices
