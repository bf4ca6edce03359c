/*
 * Turns the stored custom vocabulary into a sorted word list without blanks or repeats and writes
 * it as a UTF-8 text file, one term per line. terms() normalizes the stored value, fileContents()
 * serializes the list and write() saves it through QSaveFile. write() returns the page text
 * itself, built by the message helpers, so the caller only shows the result.
 */
#include "diagnostics/VocabularyExport.h"

#include "platform/PlatformTexts.h"

#include <QCollator>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

QStringList VocabularyExport::terms(const QVariant& stored) {
    // Only a list whose every element is a string is a vocabulary.
    QStringList raw;
    // A QStringList is taken whole; a QVariantList counts only if every element is a QString, and
    // one non-string element makes the whole vocabulary empty. Any other type leaves raw empty.
    if (stored.typeId() == QMetaType::QStringList) {
        raw = stored.toStringList();
    } else if (stored.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : stored.toList()) {
            if (element.typeId() != QMetaType::QString) return {};
            raw << element.toString();
        }
    }
    QStringList result;
    QSet<QString> seen;
    // Repeats are found after trimming, so " cat" and "cat" keep one entry, while "Cat" and "cat"
    // differ and both stay.
    for (const QString& element : std::as_const(raw)) {
        const QString term = element.trimmed();
        if (term.isEmpty() || seen.contains(term)) continue;
        seen.insert(term);
        result << term;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The collator uses the default locale; stable_sort keeps "Cat" and "cat", which compare equal
    // here, in their stored order.
    std::stable_sort(result.begin(), result.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return result;
}

QByteArray VocabularyExport::fileContents(const QStringList& terms) {
    // {"a", "b"} becomes "a\nb\n"; an empty list gives a single line feed.
    return (terms.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString VocabularyExport::write(const QString& path, const QStringList& terms) {
    QSaveFile file(path);
    const QByteArray contents = fileContents(terms);
    // QSaveFile replaces the target only on commit(), so a failed open or a short write leaves any
    // existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return QStringLiteral("The vocabulary could not be exported: ") + file.errorString();
    return successMessage(terms.size());
}

QString VocabularyExport::emptyMessage() {
    return QStringLiteral("Add at least one term in Audio & Vocabulary before exporting.");
}

QString VocabularyExport::successMessage(qsizetype count) {
    // The second argument is the plural suffix: 1 gives "1 term", 0 or 3 give "0 terms" and "3
    // terms".
    return PlatformTexts::onThisSystem(u"Exported %1 term%2 for Voice Control.")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString VocabularyExport::proposedFileName() {
    return PlatformTexts::onThisSystem(u"Vellicor Voice Control Vocabulary.txt");
}
