/*
 * Exercises the export of transcription text into files under Documents, and the clearing and
 * revealing of that folder. Each test starts with nothing at the Documents path and the export
 * setting on, and it collects log lines in a list through the test sink. exported() reads the
 * folder back as a map from the leading name part to the file's content. It also checks that every
 * file carries the same timestamp-and-hex suffix, so that one export call is checked as a unit. A
 * translation is split at bold language headings into one file per language, and a Combined file
 * is added beside them in some cases.
 */
#include "HistoryTestSupport.h"

#include "fakes/RecordingDesktopOpener.h"
#include "history/UsageTracker.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/StandInXdgOpen.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

class TranscriptFiles : public HistoryStoreTest {
protected:
    void SetUp() override {
        HistoryStoreTest::SetUp();
        // removeRecursively clears a folder and QFile::remove clears a plain file at the same
        // path, so the test starts clean whichever kind an earlier test left there.
        QDir(Paths::documents()).removeRecursively();
        QFile::remove(Paths::documents());
        // Exports are written only while this setting is true, so each test except the first works
        // with it on.
        store.set(QLatin1StringView(UsageTracker::kExportSettingKey), true);
        Log::setSinkForTesting([this](const QString& line) { logLines.append(line); });
    }
    void TearDown() override {
        // The sink is detached before the base teardown, so later log lines no longer reach a
        // lambda that captures this fixture.
        Log::setSinkForTesting(nullptr);
        HistoryStoreTest::TearDown();
    }

    // Recomputed on each call from the path the tracker reports, so it follows whatever Documents
    // currently resolves to.
    static QDir folder() { return QDir(UsageTracker::transcriptionsFolderPath()); }

    // The exported files by their first name part ("Original", "Spanish", ...) → content.
    // Every file of one export shares one base name.
    QMap<QString, QString> exported() const {
        QMap<QString, QString> files;
        QSet<QString> bases;
        // Group 1 is the name part before " - ", and group 2 is the shared base: a YYYY-MM-DD
        // HH.MM.SS stamp, then " - " and eight uppercase hex digits.
        static const QRegularExpression name(
            u"^(.*) - (\\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2} - [0-9A-F]{8})\\.txt$"_s);
        // Hidden entries are listed too, so a file whose name starts with a dot would still show
        // up here and make the map comparison fail.
        for (const QString& entry : folder().entryList(QDir::Files | QDir::Hidden)) {
            const auto match = name.match(entry);
            // A name that does not match fails the test, but the loop still inserts its content
            // under an empty capture.
            EXPECT_TRUE(match.hasMatch()) << entry.toStdString();
            QFile file(folder().filePath(entry));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            files.insert(match.captured(1), QString::fromUtf8(file.readAll()));
            bases.insert(match.captured(2));
        }
        // At most one distinct base is allowed, so an empty folder also passes.
        EXPECT_LE(bases.size(), 1);
        return files;
    }

    QStringList logLines;
};

// Two bold headings, each followed by its section on the next line.
const QString kTwoLanguages = u"**Spanish:**\nHola\n**French:**\nBonjour"_s;

TEST_F(TranscriptFiles, SettingOffTouchesNothing) {
    store.set(QLatin1StringView(UsageTracker::kExportSettingKey), false);
    UsageTracker::exportTranscriptionFiles(u"text"_s, kTwoLanguages, {u"Spanish"_s, u"French"_s});
    // Not even the Documents folder is created when the setting is false.
    EXPECT_FALSE(QDir(Paths::documents()).exists());
    // Removing the key checks the default: an absent setting behaves like false.
    store.remove(QLatin1StringView(UsageTracker::kExportSettingKey));  // off by default
    UsageTracker::exportTranscriptionFiles(u"text"_s, std::nullopt, {});
    EXPECT_FALSE(QDir(Paths::documents()).exists());
}

struct ExportCase {
    const char* name;
    std::optional<QString> translation;
    QStringList languages;
    // Cases with no extra file expect only the Original; the loop below always adds it.
    QMap<QString, QString> files;  // name part → content, besides the Original
};

TEST_F(TranscriptFiles, FilesWrittenForEachKindOfTranslation) {
    // With a single language, the whole translation goes unchanged into that language's file and
    // no Combined file is written. A blank translation or a missing heading writes no file for it.
    // A heading that matches only when case is ignored still opens its section. An empty section
    // produces no file.
    const ExportCase cases[] = {
        {"noTranslation", std::nullopt, {u"French"_s}, {}},
        {"blankTranslation", u"  \n \n"_s, {u"Spanish"_s, u"French"_s}, {}},
        {"oneLanguage", u"  Bonjour tout le monde\n"_s, {u"French"_s}, {{u"French"_s, u"  Bonjour tout le monde\n"_s}}},
        {"twoLanguages", kTwoLanguages, {u"Spanish"_s, u"French"_s},
         {{u"Combined"_s, kTwoLanguages}, {u"Spanish"_s, u"Hola"_s}, {u"French"_s, u"Bonjour"_s}}},
        {"secondHeadingMissing", u"**Spanish:**\nHola"_s, {u"Spanish"_s, u"French"_s},
         {{u"Combined"_s, u"**Spanish:**\nHola"_s}, {u"Spanish"_s, u"Hola"_s}}},
        {"lowerCaseHeading", u"**spanish:**\nHola\n**French:**\n\n"_s, {u"Spanish"_s, u"French"_s},
         {{u"Combined"_s, u"**spanish:**\nHola\n**French:**\n\n"_s}, {u"Spanish"_s, u"Hola"_s}}},
        {"nameWithParentheses", u"**Chinese (Simplified):**\n你好\n**Spanish:** Hola"_s,
         {u"Chinese (Simplified)"_s, u"Spanish"_s},
         {{u"Combined"_s, u"**Chinese (Simplified):**\n你好\n**Spanish:** Hola"_s},
          {u"Chinese (Simplified)"_s, u"你好"_s}, {u"Spanish"_s, u"Hola"_s}}},
        // Non-Latin headings: the next heading ends the section, and case is ignored.
        {"nonLatinHeadings", u"**русский:**\nПривет\n**日本語:**\nこんにちは\n**Ελληνικά:**\nΓεια"_s,
         {u"Русский"_s, u"日本語"_s, u"ελληνικά"_s},
         {{u"Combined"_s, u"**русский:**\nПривет\n**日本語:**\nこんにちは\n**Ελληνικά:**\nΓεια"_s},
          {u"Русский"_s, u"Привет"_s}, {u"日本語"_s, u"こんにちは"_s}, {u"ελληνικά"_s, u"Γεια"_s}}},
        {"noLanguages", u"Hola"_s, {}, {{u"Combined"_s, u"Hola"_s}}},
    };
    for (const ExportCase& c : cases) {
        // Each case starts from an empty folder, so files from the previous case cannot leak into
        // exported().
        folder().removeRecursively();
        UsageTracker::exportTranscriptionFiles(u"the transcript"_s, c.translation, c.languages);
        QMap<QString, QString> expected = c.files;
        // The transcript itself is always written as Original, whatever the translation holds.
        expected.insert(u"Original"_s, u"the transcript"_s);
        EXPECT_EQ(exported(), expected) << c.name;
    }
}

TEST_F(TranscriptFiles, EmptyTranscriptStillWritesTheOriginal) {
    UsageTracker::exportTranscriptionFiles(QString(), std::nullopt, {});
    // An empty transcript still produces the Original file, with empty content.
    EXPECT_EQ(exported(), (QMap<QString, QString>{{u"Original"_s, QString()}}));
}

// A language name becomes part of a file name: it stays inside the folder, stays
// visible, and never replaces the Original, the Combined or another language's file.
TEST_F(TranscriptFiles, LanguageNamesBecomeSafeDistinctFileNames) {
    // Slashes and leading dots become underscores. "../../escape" turns into "___.._escape" (the
    // inner ".." is not leading, so it stays), and ".." turns into "__". The result can neither
    // climb out of the folder nor be hidden.
    UsageTracker::exportTranscriptionFiles(u"the transcript"_s, u"**../../escape:**\nA\n**..:**\nD"_s,
                                           {u"../../escape"_s, u".."_s});
    // A heading that starts with a dot does not end the section before it.
    EXPECT_EQ(exported(), (QMap<QString, QString>{{u"Original"_s, u"the transcript"_s},
                                                  {u"Combined"_s, u"**../../escape:**\nA\n**..:**\nD"_s},
                                                  {u"___.._escape"_s, u"A\n**..:**\nD"_s},
                                                  {u"__"_s, u"D"_s}}));
    // Nothing is written into the parent of the transcriptions folder, which is what a name
    // escaping the folder would have reached.
    EXPECT_TRUE(QDir(Paths::documents() + u"/Murmelo"_s).entryList(QDir::Files).isEmpty());

    folder().removeRecursively();
    // These four names collide: two with the fixed file names, and "A_B" with "a/b" once that is
    // turned into "a_b". The later one gets " (2)", so the collision check ignores case.
    const QString translation = u"**Original:**\nB\n**Combined:**\nC\n**a/b:**\nE\n**A_B:**\nF"_s;
    UsageTracker::exportTranscriptionFiles(u"the transcript"_s, translation,
                                           {u"Original"_s, u"Combined"_s, u"a/b"_s, u"A_B"_s});
    EXPECT_EQ(exported(), (QMap<QString, QString>{{u"Original"_s, u"the transcript"_s},
                                                  {u"Combined"_s, translation},
                                                  {u"Original (2)"_s, u"B"_s},
                                                  {u"Combined (2)"_s, u"C"_s},
                                                  {u"a_b"_s, u"E"_s},
                                                  {u"A_B (2)"_s, u"F"_s}}));

    folder().removeRecursively();
    // A single language named Original gets the whole translation as "Original (2)", and no
    // Combined file is written.
    UsageTracker::exportTranscriptionFiles(u"t"_s, u"whole"_s, {u"Original"_s});  // one language
    EXPECT_EQ(exported(), (QMap<QString, QString>{{u"Original"_s, u"t"_s}, {u"Original (2)"_s, u"whole"_s}}));
}

TEST_F(TranscriptFiles, FolderThatCannotBeCreatedLogsOneLineAndWritesNothing) {
    // A plain file at the Documents path makes creating the folder beneath it fail.
    QFile blocker(Paths::documents());  // Documents is a file
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UsageTracker::exportTranscriptionFiles(u"text"_s, u"x"_s, {u"French"_s});
    // Exactly one line is logged, and it must carry more than the prefix, so the reason for the
    // failure is included.
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines.first().startsWith(u"Failed to create transcription folder: "_s));
    EXPECT_GT(logLines.first().size(), QStringLiteral("Failed to create transcription folder: ").size());
    // The blocking file is removed here; the next SetUp would also remove it.
    QFile::remove(Paths::documents());
}

TEST_F(TranscriptFiles, ClearDeletesVisibleTextFilesOnly) {
    // Without a folder, clearing reports zero on both counts and does not create one.
    EXPECT_EQ(UsageTracker::clearExportedTranscriptionFiles(), std::make_pair(0, 0));  // no folder
    ASSERT_TRUE(folder().mkpath(u"."_s));
    // Of these, only a.txt and B.TXT are visible with a .txt extension in any case; notes.md has
    // another extension, and .x.txt is hidden.
    for (const QString& name : {u"a.txt"_s, u"B.TXT"_s, u"notes.md"_s, u".x.txt"_s}) {
        QFile file(folder().filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A directory and a symbolic link that are named like text files must survive the clear.
    ASSERT_TRUE(folder().mkpath(u"sub.txt"_s));
    ASSERT_TRUE(QFile::link(folder().filePath(u"notes.md"_s), folder().filePath(u"link.txt"_s)));

    // The first count is the two removed files, and the second stays zero here.
    EXPECT_EQ(UsageTracker::clearExportedTranscriptionFiles(), std::make_pair(2, 0));
    EXPECT_EQ(folder().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{u".x.txt"_s, u"link.txt"_s, u"notes.md"_s, u"sub.txt"_s}));
}

// The folder is made first (the desktop is handed only folders that exist), and where
// nothing opened it the caller learns its path.
TEST_F(TranscriptFiles, RevealCreatesTheFolderThenShowsItOrNamesIt) {
    const QString path = Paths::documents() + u"/Murmelo/Transcriptions"_s;
    // The folder sits under Documents in the home directory.
    EXPECT_EQ(UsageTracker::transcriptionsFolderPath(), Paths::home() + u"/Documents/Murmelo/Transcriptions"_s);
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opened" : "not opened");
        // Documents is removed before each pass, so the reveal has to create the folder itself.
        ASSERT_TRUE(QDir(Paths::documents()).removeRecursively());
        RecordingDesktopOpener opener;
        StandInXdgOpen xdgOpen(opens ? StandInXdgOpen::Behaviour::succeeds : StandInXdgOpen::Behaviour::fails);
        QStringList named;
        UsageTracker::revealTranscriptionsFolder([&](const QString& folder) { named.append(folder); });
        // The opener runs asynchronously, so the test polls for up to a minute until it records an
        // outcome.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !opener.outcomes().isEmpty(); }, 60s));
        EXPECT_EQ(opener.outcomes().size(), 1);
        ASSERT_EQ(xdgOpen.starts().size(), 1);
        EXPECT_EQ(xdgOpen.starts().first().arguments, QStringList{path});
        // The callback gets the path only when opening failed, and it is not called on success.
        EXPECT_EQ(named, opens ? QStringList() : QStringList{path});
    }
}

}  // namespace
