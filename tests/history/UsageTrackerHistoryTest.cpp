#include "HistoryTestSupport.h"

#include "history/UsageTracker.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kHistory = QLatin1StringView(UsageTracker::kHistoryKey);

class UsageTrackerHistory : public HistoryStoreTest {
protected:
    void SetUp() override {
        HistoryStoreTest::SetUp();
        Log::setSinkForTesting([this](const QString& line) { logLines.append(line); });
    }
    void TearDown() override {
        Log::setSinkForTesting(nullptr);
        HistoryStoreTest::TearDown();
    }
    static QStringList asideFiles() { return keptAside(kHistory); }
    QStringList logLines;
};

TEST_F(UsageTrackerHistory, SaveThenLoadKeepsOrderAndExactArray) {
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    const QList<HistoryItem> items{makeItem(u"Gemini API"_s), makeItem(u"Apple Speech"_s), makeItem(u"x"_s)};
    UsageTracker::saveHistory(items);
    EXPECT_EQ(UsageTracker::loadHistory(), items);
    EXPECT_EQ(storedBytes(kHistory), HistoryItem::encodeArray(items));
    EXPECT_EQ(store.object(kHistory).metaType().id(), QMetaType::QByteArray);  // kept as data
    UsageTracker::saveHistory({});
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_EQ(usageStatsUpdates, 0);  // saving posts nothing
    EXPECT_TRUE(asideFiles().isEmpty());
}

// One unreadable record reads as an empty history; the next save must not destroy the
// stored records without a trace.
TEST_F(UsageTrackerHistory, UnreadableHistoryIsKeptAsideBeforeASaveReplacesIt) {
    QByteArray damaged = HistoryItem::encodeArray({makeItem(u"Gemini API"_s), makeItem(u"Apple Speech"_s)});
    damaged.replace("\"wordCount\":5", "\"wordCount\":\"5\"");
    storeBytes(kHistory, damaged);

    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_EQ(storedBytes(kHistory), damaged);  // reading changes nothing

    const HistoryItem fresh = makeItem(u"OpenAI API"_s);
    UsageTracker::saveHistory({fresh});
    EXPECT_EQ(UsageTracker::loadHistory(), QList<HistoryItem>{fresh});

    const QStringList files = asideFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(keptAsideBytes(files.first()), damaged);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines.first().startsWith(u"UsageTracker: "_s));

    // The value written by the save is readable: the next save keeps nothing aside.
    UsageTracker::saveHistory({});
    EXPECT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(logLines.size(), 1);
}

TEST_F(UsageTrackerHistory, WhenNoFileCanBeWrittenTheUnreadableHistoryMovesToAnotherSetting) {
    // The settings folder is a file: nothing can be written beside the settings.
    QDir().mkpath(QFileInfo(Paths::settingsDirectory()).absolutePath());
    QFile blocker(Paths::settingsDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    storeBytes(kHistory, "[{\"truncated");
    UsageTracker::saveHistory({makeItem(u"Gemini API"_s)});

    QStringList asideKeys = store.storedKeys().filter(u"TranscriptionHistory.unreadable-"_s);
    ASSERT_EQ(asideKeys.size(), 1);
    EXPECT_EQ(storedBytes(asideKeys.first()), "[{\"truncated");
    EXPECT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(logLines.size(), 1);
    QFile::remove(Paths::settingsDirectory());
}

// A settings file edited by hand: the history written as a plain JSON array rather
// than as data. It reads as empty, and survives the next save aside.
TEST_F(UsageTrackerHistory, HandEditedSettingsFileNeverLosesTheHistory) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.json"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"TranscriptionHistory": [{"id": "hand edited"}], "Other": 1})");
    file.close();
    Defaults handEdited(path);
    Defaults::setStandardForTesting(&handEdited);

    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    UsageTracker::saveHistory({makeItem(u"Gemini API"_s)});
    const QStringList kept = QDir(dir.path()).entryList({u"TranscriptionHistory.unreadable-*"_s}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(dir.filePath(kept.first()));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(keptFile.readAll().contains("hand edited"));

    Defaults reread(path);
    Defaults::setStandardForTesting(&reread);
    EXPECT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(reread.integer(u"Other"_s), 1);
}

TEST_F(UsageTrackerHistory, LargeHistoriesLoadWhole) {
    QList<HistoryItem> items;
    for (int i = 0; i < 10000; ++i) items.append(makeItem(i % 2 ? u"Gemini API"_s : u"Local Whisper"_s, 1.0, 2));
    UsageTracker::saveHistory(items);
    const QList<HistoryItem> loaded = UsageTracker::loadHistory();
    EXPECT_EQ(loaded.size(), 10000);
    EXPECT_EQ(UsageTracker::loadAllTimeUsage().value(u"gemini"_s).recordingCount, 5000);
}

TEST_F(UsageTrackerHistory, EnrichmentUpdatesChangeOnlyTheirFieldsAndPost) {
    HistoryItem target = makeItem(u"Gemini API"_s);
    target.enrichmentError = u"old failure"_s;
    const HistoryItem other = makeItem(u"Apple Speech"_s);
    UsageTracker::saveHistory({other, target});

    UsageTracker::markEnrichmentPending(target.id);
    HistoryItem stored = UsageTracker::loadHistory().at(1);
    EXPECT_EQ(stored.enrichmentState, EnrichmentState::pending);
    EXPECT_FALSE(stored.enrichmentError);
    EXPECT_EQ(usageStatsUpdates, 1);

    UsageTracker::failEnrichment(target.id, u"Quota exceeded"_s);
    stored = UsageTracker::loadHistory().at(1);
    EXPECT_EQ(stored.enrichmentState, EnrichmentState::failed);
    EXPECT_EQ(stored.enrichmentError, u"Quota exceeded"_s);
    EXPECT_FALSE(stored.enrichmentText);
    EXPECT_EQ(usageStatsUpdates, 2);

    UsageTracker::completeEnrichment(target.id, u"Summary"_s, u"OpenAI"_s, 0.0003);
    stored = UsageTracker::loadHistory().at(1);
    EXPECT_EQ(stored.enrichmentState, EnrichmentState::completed);
    EXPECT_EQ(stored.enrichmentText, u"Summary"_s);
    EXPECT_EQ(stored.enrichmentProvider, u"OpenAI"_s);
    EXPECT_EQ(stored.enrichmentEstimatedCost, 0.0003);
    EXPECT_FALSE(stored.enrichmentError);
    EXPECT_EQ(usageStatsUpdates, 3);

    UsageTracker::failEnrichment(target.id, u"later"_s);  // text, provider and cost stay
    stored = UsageTracker::loadHistory().at(1);
    EXPECT_EQ(stored.enrichmentText, u"Summary"_s);
    EXPECT_EQ(stored.enrichmentEstimatedCost, 0.0003);
    EXPECT_EQ(UsageTracker::loadHistory().at(0), other);
}

TEST_F(UsageTrackerHistory, EnrichmentUpdateForAnUnknownIdChangesNothing) {
    UsageTracker::saveHistory({makeItem(u"Gemini API"_s)});
    const QByteArray before = storedBytes(kHistory);
    const QUuid missing = QUuid::createUuid();
    UsageTracker::completeEnrichment(missing, u"x"_s, u"y"_s, 1.0);
    UsageTracker::markEnrichmentPending(missing);
    UsageTracker::failEnrichment(missing, u"z"_s);
    EXPECT_EQ(storedBytes(kHistory), before);
    EXPECT_EQ(usageStatsUpdates, 0);
}

}  // namespace

namespace {

// A history whose stored form is past the size decoded on the calling thread.
QList<HistoryItem> longHistory(int records) {
    QList<HistoryItem> items;
    for (int i = 0; i < records; ++i) {
        HistoryItem item = makeItem(u"Gemini API"_s);
        item.text = QStringLiteral("word%1 ").arg(i).repeated(20'000);
        items.append(item);
    }
    return items;
}

}  // namespace

// A long history is decoded on a worker and arrives on a later turn; a short one, or one
// decoded before and unchanged since, at once. Either way the answer is loadHistory()'s.
TEST_F(UsageTrackerHistory, AsyncLoadGivesWhatLoadGives) {
    const QList<HistoryItem> small{makeItem(u"Apple Speech"_s)};
    const QList<HistoryItem> long4 = longHistory(4);
    QByteArray damaged = HistoryItem::encodeArray(long4);
    damaged.replace("\"wordCount\":5", "\"wordCount\":\"5\"");
    const struct {
        const char* name;
        QByteArray stored;
        QList<HistoryItem> expected;
        bool atOnce;
    } cases[] = {
        {"short", HistoryItem::encodeArray(small), small, true},
        {"long", HistoryItem::encodeArray(long4), long4, false},
        {"long and unreadable", damaged, {}, false},
        {"nothing stored", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.isNull()) store.remove(kHistory);
        else storeBytes(kHistory, c.stored);
        std::optional<QList<HistoryItem>> answer;
        UsageTracker::loadHistoryAsync([&](const QList<HistoryItem>& items) { answer = items; });
        EXPECT_EQ(answer.has_value(), c.atOnce);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
        EXPECT_EQ(UsageTracker::loadHistory(), c.expected);
        EXPECT_EQ(storedBytes(kHistory), c.stored) << "reading changes nothing";
    }

    // Decoded once, unchanged since: answered at once, still equal.
    storeBytes(kHistory, HistoryItem::encodeArray(long4));
    EXPECT_EQ(UsageTracker::loadHistory(), long4);
    std::optional<QList<HistoryItem>> again;
    UsageTracker::loadHistoryAsync([&](const QList<HistoryItem>& items) { again = items; });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, long4);
    // A save replaces what was decoded: the next load reads the new records.
    UsageTracker::saveHistory(small);
    EXPECT_EQ(UsageTracker::loadHistory(), small);
}

// A long history bound for a file is written by a background writer. Quick saves each
// read back at once, and the file ends with the last of them, written whole.
TEST_F(UsageTrackerHistory, QuickSavesOfALongHistoryEndWithTheLatestInTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.json"_s);
    QList<HistoryItem> items = longHistory(8);
    {
        Defaults onDisk(path);
        Defaults::setStandardForTesting(&onDisk);
        onDisk.set(u"Other"_s, 1);
        for (int i = 0; i < 6; ++i) {
            items.prepend(makeItem(u"Gemini API"_s, 10.0 + i));
            if (i == 3) items[2].enrichmentState = EnrichmentState::pending;  // a change inside the list
            UsageTracker::saveHistory(items);
            EXPECT_EQ(UsageTracker::loadHistory(), items) << "save " << i;
        }
        // An enrichment update in the middle of the writes reads and saves the newest list.
        UsageTracker::failEnrichment(items[2].id, u"no reply"_s);
        items[2].enrichmentState = EnrichmentState::failed;
        items[2].enrichmentError = u"no reply"_s;
        EXPECT_EQ(UsageTracker::loadHistory(), items);
        std::optional<QList<HistoryItem>> answer;
        UsageTracker::loadHistoryAsync([&](const QList<HistoryItem>& loaded) { answer = loaded; });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, items);

        UsageTracker::finishHistoryWrites();
        EXPECT_EQ(onDisk.data(kHistory), HistoryItem::encodeArray(items));
        EXPECT_EQ(UsageTracker::loadHistory(), items);
        EXPECT_TRUE(onDisk.lastWriteError().isEmpty());
        ASSERT_TRUE(TestEnvironment::waitForPostedWork());  // late answers from the writer change nothing
        EXPECT_EQ(UsageTracker::loadHistory(), items);
        Defaults::setStandardForTesting(&store);
    }
    Defaults reread(path);
    EXPECT_EQ(reread.data(kHistory), HistoryItem::encodeArray(items));
    EXPECT_EQ(reread.integer(u"Other"_s), 1);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{u"settings.json"_s})
        << "no temporary file left beside it";
    EXPECT_TRUE(logLines.isEmpty());
}

// A background write that fails is reported as a synchronous one is: a log line and the
// store's last write error, with the saved list still what reads answer.
TEST_F(UsageTrackerHistory, BackgroundWriteFailureIsReported) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"settings"_s);
    Defaults onDisk(folder + u"/settings.json"_s);
    Defaults::setStandardForTesting(&onDisk);
    QFile blocker(folder);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QList<HistoryItem> items = longHistory(8);
    UsageTracker::saveHistory(items);
    UsageTracker::finishHistoryWrites();
    EXPECT_FALSE(onDisk.lastWriteError().isEmpty());
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines.first().startsWith(u"Defaults: cannot write "_s));
    EXPECT_EQ(UsageTracker::loadHistory(), items);
    Defaults::setStandardForTesting(&store);
}
