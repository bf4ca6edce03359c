#pragma once

#include <QString>

// The number of words of a text: maximal runs of user-perceived characters (extended
// grapheme clusters) between separators. A character separates when its first code
// point is Unicode White_Space or a line break (U+000A–U+000D, U+0085, U+2028, U+2029);
// punctuation, digits and symbols are ordinary characters. The one rule for every
// word count of the application.
qint64 countWords(const QString& text);
