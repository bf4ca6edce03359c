/*
 * Exercises the vocabulary list's text rules: editor text and CSV text become terms, an import
 * merges into the stored list, a list exports to bytes, and bytes and files are read back with
 * UTF-8 and size checks. It also covers the hint chosen for each engine id. Failures come back as
 * an optional error next to an empty term list. The round-trip tests chain exportBytes,
 * termsFromCsvBytes and mergeImported, and require the same list to come back.
 */
#include "ui/preferences/VocabularyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace VocabularyList;

namespace {

// Builds a QStringList from UTF-8 literals so that expected lists stay compact.
QStringList list(std::initializer_list<const char*> items) {
    QStringList l;
    for (const char* s : items) l.append(QString::fromUtf8(s));
    return l;
}

TEST(VocabularyList, EditorTextBecomesTrimmedTermsInTypedOrder) {
    struct Case {
        QString text;
        QStringList terms;
    } cases[] = {
        {QStringLiteral("alpha\n\n  beta  "), list({"alpha", "beta"})},
        {QStringLiteral("same\nsame"), list({"same", "same"})},  // repeats stay
        {QStringLiteral("one\r\ntwo\rthree\u2028four\u2029five\u0085six\vseven\fend"),
         list({"one", "two", "three", "four", "five", "six", "seven", "end"})},
        {QStringLiteral("  New York  City \t"), list({"New York  City"})},  // inner spaces stay
        {QStringLiteral(""), {}},
        {QStringLiteral("\n \n\t\n"), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(termsFromEditorText(c.text), c.terms) << c.text.toStdString();
}

TEST(VocabularyList, CsvFieldsAreSplitAtCommasAndNeverUnquoted) {
    // Fields are trimmed and empty fields are dropped, but quotes stay part of the term. CRLF and
    // LF give the same terms, and line breaks separate fields just as commas do.
    EXPECT_EQ(termsFromCsvText(QStringLiteral(" alpha,\"beta\" ,,gamma ")), list({"alpha", "\"beta\"", "gamma"}));
    EXPECT_EQ(termsFromCsvText(QStringLiteral("a,b\r\nc,d\r\n")), termsFromCsvText(QStringLiteral("a,b\nc,d\n")));
    EXPECT_EQ(termsFromCsvText(QStringLiteral("a, b\nc")), list({"a", "b", "c"}));
}

TEST(VocabularyList, ImportMergesKeepsTheFirstCanonicalFormAndSortsByCodePoint) {
    // Stored and imported terms are pooled, exact repeats are dropped keeping the first, and the
    // result is sorted by code point. That puts uppercase "Alpha" before "beta".
    EXPECT_EQ(mergeImported(list({"zeta", "Alpha"}), list({"beta"})), list({"Alpha", "beta", "zeta"}));
    // Case counts; canonical equivalence does not: the stored (first) form stays.
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const QStringList merged = mergeImported({decomposed, QStringLiteral("cafe")}, {composed, QStringLiteral("Cafe")});
    // "Cafe" comes before the decomposed form because it is that form's prefix. Lowercase "cafe"
    // comes last because lowercase code points are higher.
    EXPECT_EQ(merged, (QStringList{QStringLiteral("Cafe"), decomposed, QStringLiteral("cafe")}));
    // Repeats already in the stored list go too, also with an empty import.
    EXPECT_EQ(mergeImported(list({"b", "a", "b"}), {}), list({"a", "b"}));
    // Code point order, not UTF-16 order: U+FF21 sorts before U+1F600.
    const QString fullwidth = QStringLiteral("\uFF21");
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // In UTF-16 the emoji's leading surrogate unit is below U+FF21, so a plain UTF-16 comparison
    // would reverse this order.
    EXPECT_EQ(mergeImported({emoji}, {fullwidth}), (QStringList{fullwidth, emoji}));
}

TEST(VocabularyList, ExportIsOneCommaJoinedLine) {
    EXPECT_EQ(exportBytes(list({"Alpha", "beta"})), QByteArray("Alpha,beta"));
    // An empty list exports zero bytes, and UTF-8 bytes pass through unchanged.
    EXPECT_EQ(exportBytes({}), QByteArray());
    EXPECT_EQ(exportBytes(list({"K\xc3\xb6ln"})), QByteArray("K\xc3\xb6ln"));
    // A term holding a comma comes back as its trimmed halves.
    const QByteArray bytes = exportBytes(list({"one , two"}));
    // Export doesn't escape commas, so this term splits in two on import and each half is trimmed.
    EXPECT_EQ(termsFromCsvBytes(bytes).terms, list({"one", "two"}));
}

// Export then import gives the list back, a term's own leading U+FEFF included (the import
// drops only a byte-order mark in front of the file).
TEST(VocabularyList, ExportThenImportGivesTheSameList) {
    const QString mark(QChar(0xFEFF));
    const QStringList lists[] = {
        {QStringLiteral("Alpha"), QStringLiteral("beta")},
        {mark + QStringLiteral("abc"), QStringLiteral("zeta")},
        {QStringLiteral("abc"), mark + QStringLiteral("abc")},
        {mark + mark + QStringLiteral("x")},
        {mark},
        {QStringLiteral("K\u00F6ln"), QString::fromUcs4(U"\U0001F600")},
    };
    for (const QStringList& terms : lists) {
        const CsvReadResult read = termsFromCsvBytes(exportBytes(terms));
        ASSERT_FALSE(read.error) << terms.join(',').toStdString();
        EXPECT_EQ(read.terms, terms) << terms.join(',').toStdString();
        const QStringList stored = mergeImported(terms, {});
        // A list that is already merged and then merged with its own round-trip comes back
        // unchanged.
        EXPECT_EQ(mergeImported(stored, termsFromCsvBytes(exportBytes(stored)).terms), stored);
    }
    // A leading U+FEFF in the first term gets a byte-order mark written in front of it. The import
    // strips that added mark and keeps the term's own one. A list without that character gets no
    // mark, as "Alpha,beta" shows.
    EXPECT_EQ(exportBytes({mark + QStringLiteral("abc")}), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "abc"));
}

TEST(VocabularyList, HintFollowsTheEngine) {
    EXPECT_EQ(hintText(0), QStringLiteral("Gemini receives these terms in The Vellicor's transcription instructions."));
    EXPECT_EQ(hintText(1), QStringLiteral("The Vellicor's on-device PocketSphinx engine favours these words, when its pronunciation "
                                         "dictionary knows them."));
    EXPECT_EQ(hintText(2), QStringLiteral("Meta receives these terms as keyword hints when its experimental API accepts the request."));
    EXPECT_EQ(hintText(3), QStringLiteral("GPT Transcribe receives these terms in its file-transcription prompt."));
    EXPECT_EQ(hintText(4), QStringLiteral("Local Whisper uses these as private, on-device spelling and context hints."));
    EXPECT_EQ(hintText(5), QStringLiteral("GPT Live Transcribe receives these as live keyword hints; its file fallback uses them in the prompt."));
    const QString generic = QStringLiteral(
        "Add difficult names, product names, and technical terms\u2014one phrase per line. Hints improve the odds but "
        "do not guarantee a spelling.");
    // Ids 0 to 5 each have their own hint. Every other id, including negatives and the largest
    // qint64, gets the generic text.
    for (qint64 id : {qint64(7), qint64(-1), qint64(6), std::numeric_limits<qint64>::max()}) EXPECT_EQ(hintText(id), generic);
}

TEST(VocabularyList, ImportBytesRefuseOtherEncodingsAndOversizedInput) {
    // A byte-order mark is not part of the first term.
    EXPECT_EQ(termsFromCsvBytes(QByteArray("\xEF\xBB\xBF" "alpha,beta")).terms, list({"alpha", "beta"}));
    // Latin-1 and binary bytes are not UTF-8.
    // A character cut off at the end of the file is as bad as one in the middle.
    for (const QByteArray& bad : {QByteArray("K\xf6ln"), QByteArray("\xff\xfe\x00\x61", 4), QByteArray("\xc3\x28"),
                                  QByteArray("caf\xE9"), QByteArray("caf\xC3"), QByteArray("a,\xF0\x9F\x98"),
                                  QByteArray("\xEF\xBB")}) {
        // Each rejected input gives an error and no terms at all, so no partial import can reach a
        // merge.
        const CsvReadResult result = termsFromCsvBytes(bad);
        EXPECT_TRUE(result.error.has_value()) << bad.toHex().toStdString();
        EXPECT_TRUE(result.terms.isEmpty()) << bad.toHex().toStdString();
    }
    // One byte over kMaxImportBytes is enough to be refused.
    const CsvReadResult tooLarge = termsFromCsvBytes(QByteArray(kMaxImportBytes + 1, 'a'));
    EXPECT_TRUE(tooLarge.error.has_value());
}

TEST(VocabularyList, FilesRoundTripAndFailuresAreReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vocabulary.csv"));
    // A success is an empty optional, and the file holds exactly the exported bytes.
    ASSERT_FALSE(writeCsvFile(path, list({"Alpha", "beta"})).has_value());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("Alpha,beta"));
    EXPECT_EQ(readCsvFile(path).terms, list({"Alpha", "beta"}));

    // 100 000 lines of CRLF text.
    QByteArray many;
    // There are 5000 distinct terms, each repeated 20 times. Reading keeps all 100000 terms, and
    // merging leaves 5000.
    for (int i = 0; i < 100000; ++i) many += "term" + QByteArray::number(i % 5000) + "\r\n";
    const QString manyPath = dir.filePath(QStringLiteral("many.csv"));
    QFile manyFile(manyPath);
    ASSERT_TRUE(manyFile.open(QIODevice::WriteOnly));
    manyFile.write(many);
    manyFile.close();
    const CsvReadResult result = readCsvFile(manyPath);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.terms.size(), 100000);
    EXPECT_EQ(mergeImported({}, result.terms).size(), 5000);

    // A file over the limit is refused by its size.
    const QString bigPath = dir.filePath(QStringLiteral("big.csv"));
    QFile big(bigPath);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The resized file is larger than the limit, and the comment above says it is refused by its
    // size.
    ASSERT_TRUE(big.resize(kMaxImportBytes + 10));
    big.close();
    EXPECT_TRUE(readCsvFile(bigPath).error.has_value());

    EXPECT_TRUE(readCsvFile(dir.filePath(QStringLiteral("missing.csv"))).error.has_value());
    // A missing parent folder makes the write fail, since the folders aren't created.
    EXPECT_TRUE(writeCsvFile(dir.filePath(QStringLiteral("no/such/folder/v.csv")), list({"a"})).has_value());
    // A failed write leaves the old file as it was.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool canStillWrite = QFileInfo(dir.path()).isWritable();  // root ignores permissions
    if (!canStillWrite) {
        EXPECT_TRUE(writeCsvFile(path, list({"changed"})).has_value());
        EXPECT_EQ(readCsvFile(path).terms, list({"Alpha", "beta"}));
    }
    // Restores write permission so the temporary folder can be removed.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
