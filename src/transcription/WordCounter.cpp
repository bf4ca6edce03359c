/*
 * Counts words by stepping through the text one grapheme cluster at a time and classifying each
 * cluster by its first code point.
 */
#include "transcription/WordCounter.h"

#include <QTextBoundaryFinder>

namespace {

// The Unicode White_Space property, which includes every line break that separates.
bool isSeparator(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Joins a valid surrogate pair into one code point; a lone or trailing surrogate is returned as it
// stands.
char32_t codePointAt(const QString& text, qsizetype index) {
    const QChar first = text.at(index);
    if (first.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(index + 1));
    return first.unicode();
}

}  // namespace

qint64 countWords(const QString& text) {
    qint64 words = 0;
    bool inWord = false;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // For "a  b" the clusters are a, space, space, b: a starts a word, the spaces end it, and b
    // starts the second, giving 2. Empty text gives 0.
    for (qsizetype end = clusters.toNextBoundary(); end != -1 && start < text.size();
         start = end, end = clusters.toNextBoundary()) {
        const bool separates = isSeparator(codePointAt(text, start));
        if (!separates && !inWord) ++words;
        inWord = !separates;
    }
    return words;
}
