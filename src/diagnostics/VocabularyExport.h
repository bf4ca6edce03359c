#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The custom vocabulary as a plain word list: one term per line, for speech tools that
// import such a file.
namespace VocabularyExport {
// The stored "CustomVocabulary" value (anything but a list of strings counts as empty),
// trimmed, blanks and exact repeats dropped, in the locale's case-insensitive order.
QStringList terms(const QVariant& storedVocabulary);
// The terms joined by line feeds, with a final line feed.
QByteArray fileContents(const QStringList& terms);
// Writes the file atomically, replacing one that exists; returns the message for the page.
QString write(const QString& path, const QStringList& terms);

QString emptyMessage();
QString successMessage(qsizetype count);
QString proposedFileName();
}  // namespace VocabularyExport
