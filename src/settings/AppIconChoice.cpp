/*
 * Maps the stored raw icon number to a choice, the choice to its resource name, and that name to
 * an SVG path under ":/icons/". image() chains the last two and checks that the file exists before
 * it builds the icon.
 */
#include "settings/AppIconChoice.h"

#include <QFile>

std::optional<AppIconChoice> AppIconChoices::fromRawValue(qint64 raw) {
    // The bounds match the five cases 0 to 4, so the cast below never produces a value outside the
    // enum.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<AppIconChoice>(raw);
}

QString AppIconChoices::assetName(AppIconChoice choice) {
    switch (choice) {
    case AppIconChoice::largeDictaphone: return QStringLiteral("AppIconDictaphoneLarge");
    case AppIconChoice::classicDictaphone: return QStringLiteral("AppIconDictaphoneClassic");
    case AppIconChoice::typewriter: return QStringLiteral("AppIconTypewriter");
    case AppIconChoice::vellicor: return QStringLiteral("AppIconVellicor");
    case AppIconChoice::steno: return QStringLiteral("AppIconSteno");
    }
    return {};
}

QString AppIconChoices::assetPath(const QString& name) { return QStringLiteral(":/icons/") + name + QStringLiteral(".svg"); }

std::optional<QIcon> AppIconChoices::image(AppIconChoice choice) {
    const QString path = assetPath(assetName(choice));
    // A missing asset gives none instead of an empty QIcon.
    if (!QFile::exists(path)) return std::nullopt;
    return QIcon(path);
}
