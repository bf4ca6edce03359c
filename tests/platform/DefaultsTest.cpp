/*
 * Tests Defaults, a key/value store kept as JSON at the path it is given. Registered defaults
 * answer reads but are never written. Typed readers convert what they can and otherwise fall back
 * to the registered default or to zero. The tests also cover the change signal naming the key,
 * damaged files that are moved aside and reported once, and writes that fail but stay visible in
 * memory. Tests that need a file use a TempStore, so each test gets its own folder.
 */
#include "platform/Defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <limits>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

namespace {

// The temporary folder is removed when the test ends, and the file sits in a subfolder of it.
struct TempStore {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Murmelo/test.json")); }
};

TEST(Defaults, StoredValuesKeepTheirTypesAcrossReload) {
    TempStore temp;
    {
        Defaults store(temp.path());
        store.set(QStringLiteral("Flag"), true);
        store.set(QStringLiteral("Count"), 42);
        store.set(QStringLiteral("Rate"), 2.5);
        store.set(QStringLiteral("Name"), QStringLiteral("Grüße"));
        store.set(QStringLiteral("Words"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        store.set(QStringLiteral("Blob"), QByteArray("\x00\x01\xff", 3));
        store.set(QStringLiteral("Map"), QVariantMap{{QStringLiteral("k"), 1.25}});
    }
    Defaults reread(temp.path());
    // The flag has to come back as a Bool rather than as a number.
    EXPECT_EQ(reread.object(QStringLiteral("Flag")).metaType().id(), QMetaType::Bool);
    EXPECT_TRUE(reread.boolValue(QStringLiteral("Flag")));
    EXPECT_EQ(reread.integer(QStringLiteral("Count")), 42);
    EXPECT_DOUBLE_EQ(reread.doubleValue(QStringLiteral("Rate")), 2.5);
    EXPECT_EQ(reread.string(QStringLiteral("Name")), QStringLiteral("Grüße"));
    EXPECT_EQ(reread.stringArray(QStringLiteral("Words")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Bytes that include a zero and 0xff have to survive the JSON round trip.
    EXPECT_EQ(reread.data(QStringLiteral("Blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_DOUBLE_EQ(reread.dictionary(QStringLiteral("Map"))->value(QStringLiteral("k")).toDouble(), 1.25);
}

TEST(Defaults, RegisteredValuesAnswerReadsButAreNeverStored) {
    TempStore temp;
    Defaults store(temp.path());
    store.registerDefaults({{QStringLiteral("AutoPaste"), true}, {QStringLiteral("Index"), 3}});
    EXPECT_TRUE(store.boolValue(QStringLiteral("AutoPaste")));
    EXPECT_TRUE(store.isRegistered(QStringLiteral("AutoPaste")));
    EXPECT_FALSE(store.hasStoredValue(QStringLiteral("AutoPaste")));
    store.set(QStringLiteral("Index"), 7);
    EXPECT_EQ(store.integer(QStringLiteral("Index")), 7);
    // Removing the stored 7 lets the registered 3 answer again.
    store.remove(QStringLiteral("Index"));
    EXPECT_EQ(store.integer(QStringLiteral("Index")), 3);
    // The new store has no registered defaults, and AutoPaste was never written, so it reads as
    // false.
    Defaults reread(temp.path());
    EXPECT_FALSE(reread.hasStoredValue(QStringLiteral("AutoPaste")));
    EXPECT_FALSE(reread.boolValue(QStringLiteral("AutoPaste")));
}

TEST(Defaults, TypedReadsCoerceLikeTheCallersExpect) {
    // Constructed without a path; these cases only read back what was set.
    Defaults store;
    const struct {
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
    } cases[] = {
        {QVariant(), false, 0, 0.0},
        {true, true, 0, 1.0},  // a boolean is no integer
        {0, false, 0, 0.0},
        {2.9, true, 2, 2.9},
        {-1.5, true, -1, -1.5},
        {QStringLiteral("7"), true, 7, 7.0},
        {QStringLiteral("YES"), true, 0, 0.0},
        {QStringLiteral("nonsense"), false, 0, 0.0},
        {QVariantList{1}, false, 0, 0.0},
    };
    // An invalid QVariant stands for an absent key and is removed rather than stored. Numbers cut
    // toward zero (2.9 gives 2, -1.5 gives -1). "YES" reads as true but as 0 for both numbers, and
    // a list reads as none of them.
    for (const auto& c : cases) {
        if (c.stored.isValid()) store.set(QStringLiteral("K"), c.stored);
        else store.remove(QStringLiteral("K"));
        SCOPED_TRACE(c.stored.toString().toStdString());
        EXPECT_EQ(store.boolValue(QStringLiteral("K")), c.asBool);
        EXPECT_EQ(store.integer(QStringLiteral("K")), c.asInteger);
        EXPECT_DOUBLE_EQ(store.doubleValue(QStringLiteral("K")), c.asDouble);
    }
    // A list that mixes kinds is neither a string array nor a string.
    store.set(QStringLiteral("Mixed"), QVariantList{QStringLiteral("a"), 1});
    EXPECT_FALSE(store.stringArray(QStringLiteral("Mixed")).has_value());
    EXPECT_FALSE(store.string(QStringLiteral("Mixed")).has_value());
}

// A stored value of the wrong kind counts as absent: the registered default answers.
TEST(Defaults, UnreadableStoredValuesReadAsTheRegisteredDefault) {
    Defaults store;
    store.registerDefaults({{QStringLiteral("Flag"), true},
                            {QStringLiteral("Count"), 5},
                            {QStringLiteral("Rate"), 0.5},
                            {QStringLiteral("Name"), QStringLiteral("auto")},
                            {QStringLiteral("Words"), QStringList{QStringLiteral("w")}}});
    // Each wrong-kind value is stored under every key in turn.
    for (const QVariant& damaged : {QVariant(QStringLiteral("banana")), QVariant(QVariantList{1}),
                                    QVariant(QVariantMap{{QStringLiteral("k"), 1}})}) {
        SCOPED_TRACE(damaged.toString().toStdString());
        for (const char* key : {"Flag", "Count", "Rate", "Name", "Words"}) store.set(QLatin1String(key), damaged);
        EXPECT_TRUE(store.boolValue(QStringLiteral("Flag")));
        EXPECT_EQ(store.integer(QStringLiteral("Count")), 5);
        EXPECT_DOUBLE_EQ(store.doubleValue(QStringLiteral("Rate")), 0.5);
        // A stored text is itself a readable string, so Name is only checked against the list and
        // the map.
        if (damaged.metaType().id() != QMetaType::QString) {
            EXPECT_EQ(store.string(QStringLiteral("Name")), QStringLiteral("auto"));
        }
        EXPECT_EQ(store.stringArray(QStringLiteral("Words")), QStringList{QStringLiteral("w")});
    }
    // A boolean for an integer, and a text that reads as no finite number for a double.
    for (const QVariant& damaged : {QVariant(false), QVariant(true)}) {
        store.set(QStringLiteral("Count"), damaged);
        EXPECT_EQ(store.integer(QStringLiteral("Count")), 5) << damaged.toString().toStdString();
    }
    // These texts parse as doubles but are not finite, so the registered 0.5 answers.
    for (const char* damaged : {"nan", "inf", "-inf", "infinity"}) {
        store.set(QStringLiteral("Rate"), QString::fromLatin1(damaged));
        EXPECT_DOUBLE_EQ(store.doubleValue(QStringLiteral("Rate")), 0.5) << damaged;
    }
    // Readable values of another type still answer as before.
    store.set(QStringLiteral("Flag"), QStringLiteral("no"));
    store.set(QStringLiteral("Count"), QStringLiteral("7"));
    // Texts, doubles and integers that convert cleanly are taken: "no" is false, "7" is 7, 2.0 is
    // 2 and 0 is false.
    EXPECT_FALSE(store.boolValue(QStringLiteral("Flag")));
    EXPECT_EQ(store.integer(QStringLiteral("Count")), 7);
    store.set(QStringLiteral("Count"), 2.0);
    EXPECT_EQ(store.integer(QStringLiteral("Count")), 2);
    store.set(QStringLiteral("Flag"), 0);
    EXPECT_FALSE(store.boolValue(QStringLiteral("Flag")));
}

// A hand-edited file may hold numbers no 64-bit integer can take: they read as absent (0)
// instead of being converted (which is undefined), and an absurd date reads as no date.
TEST(Defaults, HandEditedOutOfRangeNumbersReadAsAbsent) {
    TempStore temp;
    QDir().mkpath(QFileInfo(temp.path()).absolutePath());
    QFile file(temp.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1e19 is above the qint64 maximum and -1e300 is below its minimum, and the text "9e30" is out
    // of range too. 9.2e18 fits, and Edge is exactly the maximum written as an integer. A "$date"
    // object is a time in seconds since the epoch, so 86400 is one day after it, in UTC.
    file.write(R"({"SelectedShortcutIndex": 1e19, "Below": -1e300, "Text": "9e30", "Largest": 9.2e18,
                  "Edge": 9223372036854775807, "When": {"$date": 1e300}, "Fine": {"$date": 86400}})");
    file.close();
    Defaults store(temp.path());
    EXPECT_EQ(store.integer(QStringLiteral("SelectedShortcutIndex")), 0);
    EXPECT_EQ(store.integer(QStringLiteral("Below")), 0);
    EXPECT_EQ(store.integer(QStringLiteral("Text")), 0);
    EXPECT_EQ(store.integer(QStringLiteral("Largest")), qint64(9.2e18));
    EXPECT_EQ(store.integer(QStringLiteral("Edge")), std::numeric_limits<qint64>::max());  // read as an integer
    EXPECT_FALSE(store.object(QStringLiteral("When")).toDateTime().isValid());
    EXPECT_EQ(store.object(QStringLiteral("Fine")).toDateTime(), QDateTime::fromSecsSinceEpoch(86400, Qt::UTC));
    // The same out-of-range number still reads as a double.
    EXPECT_DOUBLE_EQ(store.doubleValue(QStringLiteral("SelectedShortcutIndex")), 1e19);
}

TEST(Defaults, ChangeSignalNamesTheKey) {
    Defaults store;
    QStringList changed;
    QObject::connect(&store, &Defaults::valueChanged, [&](const QString& key) { changed.append(key); });
    store.set(QStringLiteral("A"), 1);
    store.remove(QStringLiteral("A"));
    store.remove(QStringLiteral("A"));  // nothing stored: no signal
    EXPECT_EQ(changed, (QStringList{QStringLiteral("A"), QStringLiteral("A")}));
}

TEST(Defaults, UnreadableFileIsKeptAsideNotOverwritten) {
    TempStore temp;
    QDir().mkpath(QFileInfo(temp.path()).absolutePath());
    QFile file(temp.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Content that no JSON reader can parse.
    file.write("{ truncated");
    file.close();
    Defaults store(temp.path());
    // An unreadable file reads as an empty store.
    EXPECT_TRUE(store.storedKeys().isEmpty());
    // By the time a value is written, the damaged file has been kept as exactly one copy beside
    // the new file.
    store.set(QStringLiteral("A"), 1);
    const QStringList aside = QDir(QFileInfo(temp.path()).absolutePath())
                                  .entryList({QStringLiteral("test.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
}

// A damaged file moved aside by a process that never asks about it (a command) is named once
// by the next store of that file that asks, and only while the copy is there.
TEST(Defaults, AMoveNoOneAskedAboutIsAnsweredByTheNextStore) {
    TempStore temp;
    const QString folder = QFileInfo(temp.path()).absolutePath();
    const auto damage = [&] { ASSERT_TRUE(TestEnvironment::writeFile(temp.path(), "not json")); };
    const auto keptCopy = [&] {
        // QDir::Time lists the newest file first, so the latest copy is the one returned.
        const QStringList kept = QDir(folder).entryList({QStringLiteral("test.json.unreadable-*")}, QDir::Files, QDir::Time);
        return kept.isEmpty() ? QString() : QDir(folder).filePath(kept.constFirst());
    };

    damage();
    { Defaults command(temp.path()); }
    // A store that was only opened and closed has already moved the damaged file aside.
    const QString copy = keptCopy();
    ASSERT_FALSE(copy.isEmpty());
    {
        Defaults next(temp.path());
        // The first question names the copy, and any later one gets an empty answer.
        EXPECT_EQ(next.takeUnreadableFileCopy(), copy);
        EXPECT_EQ(next.takeUnreadableFileCopy(), QString());
    }
    EXPECT_EQ(Defaults(temp.path()).takeUnreadableFileCopy(), QString()) << "answered once";

    // The process that moved the file names it once, too.
    damage();
    {
        Defaults app(temp.path());
        // The store that did the move also reports it once, by the path plus ".unreadable-" and a
        // suffix.
        const QString moved = app.takeUnreadableFileCopy();
        EXPECT_TRUE(moved.startsWith(temp.path() + QStringLiteral(".unreadable-"))) << moved.toStdString();
    }
    EXPECT_EQ(Defaults(temp.path()).takeUnreadableFileCopy(), QString());

    // A copy the user removed meanwhile is no longer named.
    damage();
    { Defaults command(temp.path()); }
    // The copies are removed before the next store opens.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("test.json.unreadable-*")}))
        QFile::remove(QDir(folder).filePath(name));
    EXPECT_EQ(Defaults(temp.path()).takeUnreadableFileCopy(), QString());
}

TEST(Defaults, UnwritableFolderReportsTheError) {
    // No folder can be created under /proc, so the write fails.
    Defaults store(QStringLiteral("/proc/vellicor-cannot-write/test.json"));
    store.set(QStringLiteral("A"), 1);
    EXPECT_FALSE(store.lastWriteError().isEmpty());
    EXPECT_EQ(store.integer(QStringLiteral("A")), 1);  // the running process still sees it
}

}  // namespace
