#pragma once

#include <QLocale>
#include <QString>
#include <optional>

// Names of languages as a given locale writes them ("Deutsch" for "de" under German,
// "German" under English): Qt names languages only in English.
namespace LanguageNames {
// The name of the language with this code (ISO 639, as "de" or "haw") in `locale`'s own
// language; none when the locale's data has no name for it.
std::optional<QString> inLocale(const QString& code, const QLocale& locale);
}  // namespace LanguageNames
