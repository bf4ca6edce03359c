#include "ui/preferences/VocabularyList.h"
#include "platform/PlatformTexts.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>

namespace VocabularyList {

namespace {

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i).unicode())) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

void appendTerm(QStringList& terms, const QString& piece) {
    const QString term = piece.trimmed();
    if (!term.isEmpty()) terms.append(term);
}

}  // namespace

QStringList termsFromEditorText(const QString& text) {
    QStringList terms;
    for (const QString& line : splitLines(text)) appendTerm(terms, line);
    return terms;
}

QStringList termsFromCsvText(const QString& text) {
    QStringList terms;
    for (const QString& line : splitLines(text))
        for (const QString& field : line.split(QLatin1Char(','))) appendTerm(terms, field);
    return terms;
}

int compareCanonical(const QString& a, const QString& b) {
    // UTF-16 order puts U+E000..U+FFFF after the supplementary planes; code points do not.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [ix, iy] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    if (ix == x.end()) return iy == y.end() ? 0 : -1;
    if (iy == y.end()) return 1;
    return *ix < *iy ? -1 : 1;
}

QStringList mergeImported(const QStringList& stored, const QStringList& imported) {
    QStringList merged;
    QSet<QString> seen;  // NFC forms
    merged.reserve(stored.size() + imported.size());
    for (const QStringList* list : {&stored, &imported}) {
        for (const QString& term : *list) {
            const QString canonical = term.normalized(QString::NormalizationForm_C);
            if (seen.contains(canonical)) continue;
            seen.insert(canonical);
            merged.append(term);
        }
    }
    std::sort(merged.begin(), merged.end(),
              [](const QString& a, const QString& b) { return compareCanonical(a, b) < 0; });
    return merged;
}

QByteArray exportBytes(const QStringList& terms) {
    const QByteArray text = terms.join(QLatin1Char(',')).toUtf8();
    // The import drops a byte-order mark at the start of a file. A first term that begins
    // with U+FEFF of its own gets a mark in front, so the import drops that one and the
    // term comes back whole.
    if (!terms.isEmpty() && terms.first().startsWith(QChar(0xFEFF))) return "\xEF\xBB\xBF" + text;
    return text;
}

QString hintText(qint64 engineId) {
    switch (engineId) {
    case 0: return QStringLiteral("Gemini receives these terms in The Vellicor's transcription instructions.");
    case 1: return PlatformTexts::onThisSystem(u"The Vellicor's Apple Speech engine uses these as on-device contextual hints.");
    case 2:
        return QStringLiteral(
            "Meta receives these terms as keyword hints when its experimental API accepts the request.");
    case 3: return QStringLiteral("GPT Transcribe receives these terms in its file-transcription prompt.");
    case 4: return QStringLiteral("Local Whisper uses these as private, on-device spelling and context hints.");
    case 5:
        return QStringLiteral(
            "GPT Live Transcribe receives these as live keyword hints; its file fallback uses them in the prompt.");
    default:
        return QStringLiteral(
            "Add difficult names, product names, and technical terms\u2014one phrase per line. Hints improve the "
            "odds but do not guarantee a spelling.");
    }
}

CsvReadResult termsFromCsvBytes(const QByteArray& bytes) {
    if (bytes.size() > kMaxImportBytes)
        return {{}, QStringLiteral("The file is larger than %1 bytes.").arg(kMaxImportBytes)};
    // Stateless: the bytes are the whole file, so a sequence cut off at the end is an error
    // rather than a start kept for more input. A leading byte-order mark is dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return {{}, QStringLiteral("The file is not UTF-8 text.")};
    return {termsFromCsvText(text), std::nullopt};
}

CsvReadResult readCsvFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
    // The size is checked before the contents are read; read one byte more than allowed so
    // a file that grows meanwhile is still refused.
    if (file.size() > kMaxImportBytes)
        return {{}, QStringLiteral("The file is larger than %1 bytes.").arg(kMaxImportBytes)};
    const QByteArray bytes = file.read(kMaxImportBytes + 1);
    if (file.error() != QFileDevice::NoError) return {{}, file.errorString()};
    return termsFromCsvBytes(bytes);
}

std::optional<QString> writeCsvFile(const QString& path, const QStringList& terms) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const QByteArray bytes = exportBytes(terms);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace VocabularyList
