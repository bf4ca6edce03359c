// The plain word-list export of the custom vocabulary.
#include "diagnostics/VocabularyExport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(VocabularyExportTest, TermsAreTrimmedDedupedAndSortedIgnoringCase) {
    struct Row {
        const char* name;
        // The raw stored value, which may be missing, a string list, a mixed list or a number.
        QVariant stored;
        QStringList expected;
    } rows[] = {
        {"missing", QVariant(), {}},
        {"only blanks", QStringList{" ", "\t\n", ""}, {}},
        {"not strings", QVariantList{QStringLiteral("a"), 3}, {}},
        {"a number", 7, {}},
        {"blanks around a repeat", QStringList{"  Orlo ", "Orlo"}, {"Orlo"}},
        {"case is ignored in the order", QStringList{"Zeta", "alpha", "Beta"}, {"alpha", "Beta", "Zeta"}},
        {"inner spaces stay", QStringList{"New  York"}, {"New  York"}},
        {"stored as a JSON array", QVariantList{QStringLiteral("b"), QStringLiteral("A")}, {"A", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VocabularyExport::terms(row.stored), row.expected);
    }
    // Terms that differ only in case are both kept, next to each other.
    const QStringList cased = VocabularyExport::terms(QStringList{"orlo", "Beta", "Orlo"});
    ASSERT_EQ(cased.size(), 3);
    EXPECT_EQ(cased[0], QStringLiteral("Beta"));
    EXPECT_EQ(QSet<QString>(cased.begin() + 1, cased.end()), (QSet<QString>{"orlo", "Orlo"}));
}

TEST(VocabularyExportTest, WritesOneTermPerLineAndReplacesAnExistingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("words.txt"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is longer than any new content, so the checks below show that writing truncates
    // it rather than overwriting in place.
    old.write("an older and much longer file\n\n\n");
    old.close();

    // One term takes the singular "term".
    EXPECT_EQ(VocabularyExport::write(path, {QStringLiteral("Orlo")}), QStringLiteral("Exported 1 term."));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Orlo\n"));
    file.close();

    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve << QStringLiteral("term %1").arg(i);
    EXPECT_EQ(VocabularyExport::write(path, twelve), QStringLiteral("Exported 12 terms."));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each term ends with a newline, the last one included.
    EXPECT_EQ(file.readAll(), (twelve.join(u'\n') + u'\n').toUtf8());
}

TEST(VocabularyExportTest, AFailedWriteSaysWhy) {
    QTemporaryDir dir;
    // The parent folders are not created. The message adds a reason after its fixed prefix, and
    // nothing is left behind on disk.
    const QString message = VocabularyExport::write(dir.filePath(QStringLiteral("missing/folder/words.txt")), {"a"});
    EXPECT_TRUE(message.startsWith(QStringLiteral("The vocabulary could not be exported: "))) << message.toStdString();
    EXPECT_GT(message.size(), QStringLiteral("The vocabulary could not be exported: ").size());
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("missing"))).exists());
}
