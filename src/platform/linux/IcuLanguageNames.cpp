// Language names from ICU's locale data, the library Qt itself uses on this system.
#include "platform/LanguageNames.h"

#include <unicode/uloc.h>

std::optional<QString> LanguageNames::inLocale(const QString& code, const QLocale& locale) {
    // Only a plain language code is looked up: ICU would read "de_AT" or "de-x-y" as more.
    static constexpr qsizetype kLongestCode = 8;
    if (code.isEmpty() || code.size() > kLongestCode) return std::nullopt;
    for (const QChar c : code)
        if (c.unicode() > 0x7F || !c.isLetter()) return std::nullopt;
    // Qt's "C" locale speaks English; ICU's name for it is the POSIX variant of US English.
    const QByteArray display = locale.language() == QLocale::C ? QByteArrayLiteral("en_US_POSIX") : locale.name().toLatin1();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(code.toLatin1().constData(), display.constData(), name,
                                                   int32_t(std::size(name)), &status);
    // Without a name ICU answers the code itself and says it fell back to the root's data.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > int32_t(std::size(name)))
        return std::nullopt;
    const QString result = QString::fromUtf16(reinterpret_cast<const char16_t*>(name), length);
    if (result.compare(code, Qt::CaseInsensitive) == 0) return std::nullopt;
    return result;
}
