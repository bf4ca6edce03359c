// The Test Window's derived values and its history clearing.
#include "diagnostics/TestWindowModel.h"
#include "history/UsageTracker.h"
#include "support/ScopedDefaults.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Builds a history entry with a fresh id and the current UTC time. Translation and enrichment stay
// empty unless given, so each search case below can put its match in exactly one of the three
// texts.
HistoryItem item(const QString& text, std::optional<QString> translation = {}, std::optional<QString> enrichment = {}) {
    HistoryItem entry;
    entry.id = QUuid::createUuid();
    entry.date = QDateTime::currentDateTimeUtc();
    entry.text = text;
    entry.translationText = translation;
    entry.enrichmentText = enrichment;
    entry.engine = QStringLiteral("Apple Speech");
    return entry;
}

// Makes a file impossible to delete, even for root; false where the file system cannot.
bool setImmutable(const QString& path, bool on) {
    // Reads the file's current attribute flags and then writes them back with only the immutable
    // bit changed, so its other attributes are kept. A read-only descriptor is enough for both
    // ioctls. A failure to open, read or write the flags returns false, and setting the bit also
    // fails without the privilege to change it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}
}  // namespace

TEST(TestWindowModelTest, StatusAndShownText) {
    const QString placeholder = TestWindowModel::placeholder();
    EXPECT_EQ(TestWindowModel::statusText(false, false), QStringLiteral("Ready"));
    // With both flags set the status is "Listening…", so the first flag decides ahead of the
    // second.
    EXPECT_EQ(TestWindowModel::statusText(false, true), QStringLiteral("Transcribing…"));
    EXPECT_EQ(TestWindowModel::statusText(true, true), QStringLiteral("Listening…"));

    // The result passed in is always "the result". Outside recording it is shown whatever the
    // mode. While recording, mode 0 and the unlisted mode 7 both hide the live words, mode 1 with
    // empty live words shows a prompt, and mode 2 shows the live words as they are.
    struct Row {
        bool recording;
        qint64 mode;
        const char* live;
        const char* shown;
    } rows[] = {
        {false, 1, "live words", "the result"},
        {true, 0, "live words", "Listening… Live transcription is hidden."},
        {true, 7, "live words", "Listening… Live transcription is hidden."},
        {true, 1, "", "Listening… Start speaking."},
        {true, 2, "live words", "live words"},
    };
    // The trailing message prints the recording flag and the mode, so a failing row can be told
    // apart from the others.
    for (const Row& row : rows)
        EXPECT_EQ(TestWindowModel::displayedText(row.recording, row.mode, QString::fromUtf8(row.live),
                                                 QStringLiteral("the result")),
                  QString::fromUtf8(row.shown))
            << row.recording << " " << row.mode;

    // Neither the placeholder nor an empty string counts as a result, but an error message does.
    EXPECT_FALSE(TestWindowModel::hasResult(placeholder));
    EXPECT_FALSE(TestWindowModel::hasResult(QString()));
    EXPECT_TRUE(TestWindowModel::hasResult(QStringLiteral("Recording Error: no audio")));
}

TEST(TestWindowModelTest, HistorySearchLooksInEveryTextIgnoringCase) {
    const QList<HistoryItem> history = {item("Meeting notes"), item("Hello", QStringLiteral("Bonjour")),
                                        item("Plain", {}, QStringLiteral("Summary: KEY points"))};
    // A query of only whitespace filters nothing out. Other queries are trimmed and compared
    // ignoring case against the text, the translation ("BONJOUR") and the enrichment ("key").
    EXPECT_EQ(TestWindowModel::filteredHistory(history, QStringLiteral("   \n")).size(), 3);
    EXPECT_EQ(TestWindowModel::filteredHistory(history, QStringLiteral(" meeting ")).size(), 1);
    EXPECT_EQ(TestWindowModel::filteredHistory(history, QStringLiteral("BONJOUR")).front().text, QStringLiteral("Hello"));
    EXPECT_EQ(TestWindowModel::filteredHistory(history, QStringLiteral("key")).front().text, QStringLiteral("Plain"));
    EXPECT_TRUE(TestWindowModel::filteredHistory(history, QStringLiteral("absent")).isEmpty());
}

TEST(TestWindowModelTest, ReadinessByEngine) {
    ScopedStandardDefaults defaults;
    const QHash<QString, bool> none;
    // Key availability is looked up by provider name. This map marks all three providers as
    // holding a saved key.
    const QHash<QString, bool> all = {{"gemini", true}, {"meta", true}, {"openAI", true}};
    struct Row {
        qint64 engine;
        bool withoutKeys;  // a message without any key
    } rows[] = {{0, true}, {1, false}, {2, true}, {3, true}, {5, true}, {9, false}, {-1, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(TestWindowModel::testReadinessMessage(row.engine, none, defaults.store).has_value(), row.withoutKeys)
            << row.engine;
        EXPECT_FALSE(TestWindowModel::testReadinessMessage(row.engine, all, defaults.store).has_value()) << row.engine;
    }
    // A Gemini key does not satisfy engine 5. The check looks for the key of the engine's own
    // provider, not for any key at all.
    EXPECT_EQ(TestWindowModel::testReadinessMessage(5, {{"gemini", true}}, defaults.store),
              QStringLiteral("OpenAI needs a saved API key before this recording test can run."));
    // Engine 4 ignores keys entirely. It is not ready even with all three keys until
    // "WhisperModelInstalled.base" is true, and once that flag is set it is ready with no keys.
    EXPECT_TRUE(TestWindowModel::testReadinessMessage(4, all, defaults.store).has_value());
    defaults.store.set(QStringLiteral("WhisperModelInstalled.base"), true);
    EXPECT_FALSE(TestWindowModel::testReadinessMessage(4, none, defaults.store).has_value());

    // A missing "CustomVocabulary" counts 0. A stored list is counted as it stands, duplicate and
    // blank entries included, so {"a", "a", " "} gives 3.
    EXPECT_EQ(TestWindowModel::vocabularyCount(defaults.store), 0);
    defaults.store.set(QStringLiteral("CustomVocabulary"), QStringList{"a", "a", " "});
    EXPECT_EQ(TestWindowModel::vocabularyCount(defaults.store), 3);
    EXPECT_TRUE(TestWindowModel::vocabularyHintText(9).startsWith(QStringLiteral("Gemini:")));
}

TEST(TestWindowModelTest, ClearingReportsFilesThatCouldNotBeDeleted) {
    ScopedStandardDefaults defaults;
    UsageTracker::saveHistory({item("one"), item("two")});
    const QString folder = UsageTracker::transcriptionsFolderPath();
    // mkpath also returns true when the folder already exists.
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"a.txt", "b.txt", "stuck.txt"}) {
        QFile file(folder + u'/' + QLatin1String(name));
        // Opening for writing creates an empty file. The QFile is closed when it goes out of scope
        // at the end of each pass.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString stuck = folder + QStringLiteral("/stuck.txt");
    // The test skips rather than fails where the flag cannot be set, because the undeletable file
    // is the whole point of the test.
    if (!setImmutable(stuck, true)) GTEST_SKIP() << "this file system cannot keep a file from being deleted";

    // With true, the exported files are deleted as well. The stored history is emptied even though
    // one file stays behind.
    const TestWindowModel::ClearOutcome outcome = TestWindowModel::clearHistory(true);
    // The flag is cleared before any check runs, so the removal at the end can delete the file.
    setImmutable(stuck, false);
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_EQ(outcome.deletedFiles, 2);
    EXPECT_EQ(outcome.failedFiles, 1);
    EXPECT_EQ(TestWindowModel::clearOutcomeMessage(outcome),
              QStringLiteral("1 exported text file could not be deleted."));
    // ClearOutcome is built as {deleted, failed}. No failures means no message, however many files
    // were deleted, and a count above one takes the plural "files".
    EXPECT_EQ(TestWindowModel::clearOutcomeMessage({3, 0}), std::nullopt);
    EXPECT_EQ(TestWindowModel::clearOutcomeMessage({0, 4}), QStringLiteral("4 exported text files could not be deleted."));
    QFile::remove(stuck);
}
