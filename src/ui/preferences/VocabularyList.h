#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The custom vocabulary as the user edits it and as it travels in comma-separated files.
// Pure functions; the page does the file dialogs and the settings store.
namespace VocabularyList {

// Settings key of the stored list (array of strings).
inline constexpr const char* kSettingsKey = "CustomVocabulary";

// The largest file the import reads; a larger one is refused before anything is allocated.
inline constexpr qint64 kMaxImportBytes = 4 * 1024 * 1024;

// One term per line, trimmed, empty lines dropped; order and repetitions kept.
QStringList termsFromEditorText(const QString& text);

// Every comma-separated field of every line, trimmed, empty fields dropped, in file order.
QStringList termsFromCsvText(const QString& text);

// The stored list followed by the imported terms, without canonically equal repeats (the
// first form wins) and sorted by code point after canonical normalisation.
QStringList mergeImported(const QStringList& stored, const QStringList& imported);

// The exported file: the terms joined by commas, UTF-8, nothing else; a byte-order mark in
// front only when the first term itself starts with U+FEFF, which the import would drop.
QByteArray exportBytes(const QStringList& terms);

// What the selected engine (a "TranscriptionEngine" value) does with the list.
QString hintText(qint64 engineId);

// Reading an import file's bytes: the terms, or the reason it cannot be read.
struct CsvReadResult {
    QStringList terms;
    std::optional<QString> error;
};
CsvReadResult termsFromCsvBytes(const QByteArray& bytes);
// Reads the whole file (refusing one larger than kMaxImportBytes) and decodes it.
CsvReadResult readCsvFile(const QString& path);
// Writes the export atomically; the error's description when it failed.
std::optional<QString> writeCsvFile(const QString& path, const QStringList& terms);

// Ordering and equality used by the import: code points of the NFC forms.
int compareCanonical(const QString& a, const QString& b);

}  // namespace VocabularyList
