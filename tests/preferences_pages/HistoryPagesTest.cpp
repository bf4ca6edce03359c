/*
 * Drives the history, storage and usage sections of the preferences view through their widgets and
 * checks what they show. Each test seeds the fixture's settings store, history or folders first,
 * then opens the view on a page with showView and locates sections with find. Changes made after
 * the view is open reach it through a posted usage-stats notification, followed by processing
 * events or waiting for background work. entry builds history items, and answerDialog answers the
 * confirmation windows that clearing and deleting open.
 */
#include "PagesFixture.h"

#include "capture/AudioRecorder.h"
#include "ui/controls/HistoryCardList.h"
#include "ui/controls/PreferencesLogItemView.h"
#include "ui/controls/WrappedTextView.h"
#include "ui/preferences/HistoryLogSection.h"
#include "ui/preferences/StorageSections.h"
#include "ui/preferences/UsageScienceSections.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// Each call draws a new id, so two entries with the same text still count as different cards; the
// duration is fixed at 10 seconds and the cost defaults to free.
HistoryItem entry(const QString& text, const QString& engine, double cost = 0) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTime();
    item.duration = 10;
    item.text = text;
    item.engine = engine;
    item.estimatedCost = cost;
    return item;
}

// Clicks the button of the open confirmation with that label.
bool answerDialog(const QString& objectName, const QString& button) {
    // Polls all top-level widgets because the confirmation is a window of its own; a visible
    // widget with that name that is not a message box leaves box null, so the wait goes on, and
    // when several match the last one scanned wins.
    QMessageBox* box = nullptr;
    TestEnvironment::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
        return box != nullptr;
    });
    // The wait ran out without a dialog appearing.
    if (!box) return false;
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == button) {
            b->click();
            // Runs what the click triggers before the caller checks its effects.
            QCoreApplication::processEvents();
            return true;
        }
    }
    // No button carries exactly that text, so the dialog stays open.
    return false;
}

class HistoryPages : public PagesTest {
protected:
    // The first entry has a cost and markup in its text, the second an engine name with a fallback
    // suffix, the third a translation; a search for "hello" finds the first by its text and the
    // third only by its translation's upper-case HELLO.
    void store3() {
        items = {entry(QStringLiteral("hello <b>world</b>"), QStringLiteral("Gemini API"), 0.004),
                 entry(QStringLiteral("live words"), QStringLiteral("OpenAI API (GPT Live fallback)")),
                 entry(QStringLiteral("on device"), QStringLiteral("Local Whisper \u2192 English"))};
        items[2].translationText = QStringLiteral("HELLO there");
        UsageTracker::saveHistory(items);
    }
    // What store3 saved, kept so tests can compare ids and whole histories.
    QList<HistoryItem> items;
};

TEST_F(HistoryPages, CardsKeepTheirIdentityWhenTheHistoryChanges) {
    store3();
    showView(6);
    auto* log = find<HistoryLogSection>();
    ASSERT_NE(log, nullptr);
    // Cards are built over several event-loop passes, so they are counted only once building
    // stops.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !log->cardList()->isBuilding(); }));
    ASSERT_EQ(log->cardList()->count(), 3);
    // QPointer turns null if a card is destroyed, so a rebuilt list fails the identity check below
    // instead of comparing dangling pointers.
    QList<QPointer<PreferencesLogItemView>> before;
    for (PreferencesLogItemView* card : log->cardList()->cards()) before.append(card);
    before[1]->copyButton()->click();
    ASSERT_TRUE(before[1]->copied());
    // value_or turns a missing plain-text entry into an empty string, so a missing copy fails the
    // comparison rather than crashing.
    EXPECT_EQ(QString::fromUtf8(board.contents.front().data(QStringLiteral("text/plain")).value_or(QByteArray())),
              QStringLiteral("live words"));

    const HistoryItem added = entry(QStringLiteral("newest"), QStringLiteral("Apple Speech"));
    // The new entry goes first, as the newest; the posted notification makes the view reload, and
    // processEvents delivers it.
    UsageTracker::saveHistory(QList<HistoryItem>{added} + items);
    center.post(QString::fromLatin1(UsageTracker::kUsageStatsUpdated));
    QCoreApplication::processEvents();

    const QList<PreferencesLogItemView*> after = log->cardList()->cards();
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after[0]->item().id, added.id);
    // The stored engine name stays; the card names the engine that ran.
    EXPECT_EQ(after[0]->item().engine, QStringLiteral("Apple Speech"));
    EXPECT_EQ(after[0]->engineLabel()->text(), QStringLiteral("On-Device Speech (PocketSphinx)"));
    // Old card i must now sit at i + 1 as the same object, not a rebuilt one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i + 1], before[i].data());
    EXPECT_TRUE(after[2]->copied()) << "the reused card keeps its feedback";
    EXPECT_EQ(after[1]->textView()->text(), QStringLiteral("hello <b>world</b>")) << "shown as typed, never as markup";
}

TEST_F(HistoryPages, SearchAndFilterAreSharedByBothPlacements) {
    store3();
    // Page 2 embeds the log section and page 6 shows it on its own; both read the search and
    // filter held by the view.
    PreferencesView& v = showView(2);
    auto* costLog = find<HistoryLogSection>();
    ASSERT_NE(costLog, nullptr);

    // Typing into the Cost & History search field.
    for (const char c : {'h', 'e', 'l', 'l', 'o'}) {
        // The line edit inserts the event's text, so the key code is irrelevant and each event
        // adds one character.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QLatin1Char(c)));
        QApplication::sendEvent(costLog->searchField(), &press);
    }
    EXPECT_EQ(v.historySearchText(), QStringLiteral("hello"));
    EXPECT_FALSE(costLog->clearSearchButton()->isHidden());
    ASSERT_EQ(costLog->cardList()->count(), 2);  // the transcript and the translation match

    v.selectPage(6);
    QCoreApplication::processEvents();
    auto* logPage = find<HistoryLogSection>();
    ASSERT_NE(logPage, nullptr);
    // The section built for page 6 starts from the view's stored search rather than empty.
    EXPECT_EQ(logPage->searchField()->text(), QStringLiteral("hello"));
    EXPECT_EQ(logPage->cardList()->count(), 2);

    logPage->clearSearchButton()->click();
    EXPECT_EQ(v.historySearchText(), QString());
    EXPECT_TRUE(logPage->clearSearchButton()->isHidden());

    // "OpenAI GPT Live" also lists the fallback entries.
    QComboBox* menu = logPage->providerMenu();
    // The menu offers seven entries; the filters below are looked up by their item data.
    EXPECT_EQ(menu->count(), 7);
    const int live = menu->findData(QStringLiteral("OpenAI GPT Live"));
    menu->setCurrentIndex(live);
    // setCurrentIndex does not emit activated, which QComboBox sends only for user choices, so the
    // test emits it to act as one.
    emit menu->activated(live);
    EXPECT_EQ(v.historyProviderFilter(), QStringLiteral("OpenAI GPT Live"));
    // Only the second stored entry matches, through the fallback suffix in its engine name.
    ASSERT_EQ(logPage->cardList()->count(), 1);
    EXPECT_EQ(logPage->cardList()->cards()[0]->item().id, items[1].id);
    // The cost page's section, no longer shown, follows the shared filter as well.
    EXPECT_EQ(costLog->providerMenu()->currentData().toString(), QStringLiteral("OpenAI GPT Live"));

    // A filter that hides everything shows the empty text but keeps the clear button.
    const int meta = menu->findData(QStringLiteral("Meta Muse API"));
    menu->setCurrentIndex(meta);
    emit menu->activated(meta);
    EXPECT_EQ(logPage->cardList()->count(), 0);
    EXPECT_FALSE(logPage->emptyLabel()->isHidden());
    EXPECT_EQ(logPage->emptyLabel()->text(), QStringLiteral("No logs found."));
    // The history still holds three entries; only the filtered list is empty.
    EXPECT_TRUE(logPage->clearButton()->isEnabled());
}

TEST_F(HistoryPages, ClearingTheHistoryAndExportedFilesReportsTheCounts) {
    store3();
    // A stored running total that clearing must leave as it is.
    store.set(QStringLiteral("TotalEstimatedCost"), 0.5);
    QDir().mkpath(UsageTracker::transcriptionsFolderPath());
    // Three empty exported files; each QFile closes as it leaves scope, and the notice must count
    // all three.
    for (int i = 0; i < 3; ++i) {
        QFile file(QDir(UsageTracker::transcriptionsFolderPath()).filePath(QStringLiteral("t%1.txt").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    showView(2);
    auto* log = find<HistoryLogSection>();
    auto* storage = find<StoragePrivacySection>();
    auto* usage = find<UsageStatisticsSection>();
    EXPECT_EQ(usage->value(QStringLiteral("TOTAL RECORDINGS"))->text(), QStringLiteral("3"));
    EXPECT_TRUE(storage->noticeLabel()->isHidden());

    // Cancel first: nothing changes.
    log->clearButton()->click();
    ASSERT_TRUE(answerDialog(QStringLiteral("ClearHistoryDialog"), QStringLiteral("Cancel")));
    // Cancelling keeps all three entries and shows no notice.
    EXPECT_EQ(UsageTracker::loadHistory().size(), 3);
    EXPECT_TRUE(storage->noticeLabel()->isHidden());

    log->clearButton()->click();
    ASSERT_TRUE(answerDialog(QStringLiteral("ClearHistoryDialog"), QStringLiteral("Clear History and Exported Text Files")));
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_FALSE(storage->noticeLabel()->isHidden());
    EXPECT_EQ(storage->noticeLabel()->text(),
              QStringLiteral("History was cleared with 3 exported text file(s). Recoverable audio was left unchanged."));
    EXPECT_EQ(log->cardList()->count(), 0);
    EXPECT_FALSE(log->emptyLabel()->isHidden());
    EXPECT_FALSE(log->clearButton()->isEnabled());
    // Recordings drop from 3 to 0 with the cleared history, while the cost keeps the stored 0.5,
    // shown with five decimals.
    EXPECT_EQ(usage->value(QStringLiteral("TOTAL RECORDINGS"))->text(), QStringLiteral("0"));
    EXPECT_EQ(usage->value(QStringLiteral("TOTAL COST"))->text(), QStringLiteral("$0.50000")) << "totals keep running";
}

TEST_F(HistoryPages, RecoverableAudioIsCountedAndDeletedWithANotice) {
    QDir folder(AudioRecorder::recoverableRecordingsDirectory());
    // Removed first so files left over from an earlier run cannot change the counts.
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    // The upper-case extension counts as well: the expected label reads 2 files.
    for (const char* name : {"a.wav", "b.WAV"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, '\0'));
    }
    showView(2);
    auto* storage = find<StoragePrivacySection>();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return storage->recoverableLabel()->text() == QStringLiteral("Recoverable audio: 2 files, 2.0 kB"); }));
    ASSERT_TRUE(storage->deleteButton()->isEnabled());
    storage->deleteButton()->click();
    ASSERT_TRUE(answerDialog(QStringLiteral("DeleteRecoveriesDialog"), QStringLiteral("Delete All Recoverable Audio")));
    EXPECT_EQ(storage->noticeLabel()->text(), QStringLiteral("Deleted 2 recoverable recording(s)."));
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return storage->recoverableLabel()->text() == QStringLiteral("Recoverable audio: 0 files, 0 bytes"); }));
    EXPECT_FALSE(storage->deleteButton()->isEnabled());

    // The export toggle only stores the setting and switches the explanation.
    storage->exportToggle()->click();
    EXPECT_TRUE(store.boolValue(QStringLiteral("ExportTranscriptionFiles")));
    EXPECT_TRUE(storage->explanationLabel()->text().startsWith(QStringLiteral("On: ")));
    // Writing the store directly, without a click, must uncheck the toggle: the section follows
    // the setting.
    store.set(QStringLiteral("ExportTranscriptionFiles"), false);
    EXPECT_FALSE(storage->exportToggle()->isChecked());
}

TEST_F(HistoryPages, UsageSectionsReadTheMonthAndTheMeasuredDictations) {
    // 65.9 seconds shows as 1m 5s, the fraction dropped, and $0.0055 as $0.00550 with five
    // decimals.
    UsageTracker::recordUsage(TranscriptionProvider::gemini, AudioSeconds{65.9}, WordCount{10}, UsDollars{0.0055});
    QList<HistoryItem> measured;
    for (const char* engine : {"Local Whisper", "apple Speech", "Gemini API", "Local Whisper"}) {
        HistoryItem item = entry(QStringLiteral("x"), QString::fromUtf8(engine));
        // Only entries that carry diagnostics are measured; the entry appended after the loop has
        // none and must get no row.
        item.diagnostics = TranscriptionDiagnostics{};
        measured.append(item);
    }
    measured[0].duration = 75.8;
    // This warning shows later in its engine's row as "1 warning".
    measured[0].diagnostics->warning = QStringLiteral("Possible incomplete transcription");
    measured.append(entry(QStringLiteral("unmeasured"), QStringLiteral("Meta Muse API")));
    UsageTracker::saveHistory(measured);
    showView(2);

    auto* pricing = find<ProviderPricingSection>();
    ASSERT_NE(pricing, nullptr);
    EXPECT_EQ(pricing->estimateLabel()->text(), QStringLiteral("Estimated: $0.00550"));
    EXPECT_EQ(pricing->monthLabels()[0]->text(), QStringLiteral("Month: 1m 5s  \u2022  $0.00550"));
    EXPECT_EQ(pricing->allTimeLabels()[0]->text(), QStringLiteral("All time: 1m 5s  \u2022  $0.00550"));
    // Index 4 is a provider with no recorded usage, so both its time and its cost are zero.
    EXPECT_EQ(pricing->monthLabels()[4]->text(), QStringLiteral("Month: 0s  \u2022  $0.00000"));
    // At 200 pixels wide the estimate no longer fits beside the title and moves below it.
    pricing->resize(200, pricing->height());
    EXPECT_TRUE(pricing->estimateIsBelowTitle());

    auto* lengths = find<DictationLengthSection>();
    QStringList engines;
    for (QWidget* row : lengths->rows()) engines.append(row->findChild<QLabel*>(QStringLiteral("engine"))->text());
    // The two entries with the same engine merge into one row, and rows sort ignoring case, so the
    // lower-case name comes first.
    EXPECT_EQ(engines, (QStringList{"apple Speech", "Gemini API", "Local Whisper"}));
    EXPECT_TRUE(lengths->emptyLabel()->isHidden());
    // Row 2 is the warned first entry's engine; row 0 has no warning and so no warnings label at
    // all.
    QLabel* warnings = lengths->rows()[2]->findChild<QLabel*>(QStringLiteral("warnings"));
    ASSERT_NE(warnings, nullptr);
    EXPECT_EQ(warnings->text(), QStringLiteral("\u2022 1 warning"));
    EXPECT_EQ(lengths->rows()[0]->findChild<QLabel*>(QStringLiteral("warnings")), nullptr);

    auto* usage = find<UsageStatisticsSection>();
    EXPECT_EQ(usage->value(QStringLiteral("SESSION COST"))->text(), QStringLiteral("$0.00550"));
    EXPECT_EQ(usage->value(QStringLiteral("TOTAL WORDS"))->text(), QStringLiteral("0 words"));
}

// Hand-edited totals from a settings file: far beyond any real count they show the end of
// the 64-bit range, never a negative number; a text that is no finite number counts as none.
TEST_F(HistoryPages, HugeStoredTotalsNeverShowAsNegativeNumbers) {
    const QString largestDuration = QStringLiteral("2562047788015215h 30m 7s");  // 2^63 - 1 seconds
    const QString largestWords = QStringLiteral("9223372036854775807 words");
    // Case one: 1e19 is past 2^63 − 1, so duration and words clamp (2562047788015215 h × 3600 + 30
    // × 60 + 7 = 9223372036854775807 s), while the cost prints in full. Case three: quoted "nan"
    // and "inf" count as zero, and a word count exactly at the limit shows unchanged.
    const struct {
        const char* totals;
        QString duration, words, cost;
    } cases[] = {
        {R"("TotalAudioDuration": 1e19, "TotalWordCount": 1e19, "TotalEstimatedCost": 1e19)", largestDuration,
         largestWords, "$10,000,000,000,000,000,000.00000"},
        {R"("TotalAudioDuration": 1e300, "TotalWordCount": 1e300, "TotalEstimatedCost": 0.5)", largestDuration,
         largestWords, "$0.50000"},
        {R"("TotalAudioDuration": "nan", "TotalWordCount": 9223372036854775807, "TotalEstimatedCost": "inf")", "0s",
         largestWords, "$0.00000"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totals);
        // The page is set in the file itself, because showView writes only to the fixture's store.
        ASSERT_TRUE(TestEnvironment::writeFile(path, QByteArray(R"({"SelectedPreferencesPage": 2, )") + c.totals + "}"));
        Defaults onDisk(path);
        Defaults::setStandardForTesting(&onDisk);
        view = std::make_unique<PreferencesView>();
        view->show();
        TestEnvironment::waitUntil([] { return PreferencesView::backgroundWorkInFlight() == 0; });
        auto* usage = find<UsageStatisticsSection>();
        ASSERT_NE(usage, nullptr);
        EXPECT_EQ(usage->value(QStringLiteral("TOTAL DURATION"))->text(), c.duration);
        EXPECT_EQ(usage->value(QStringLiteral("TOTAL WORDS"))->text(), c.words);
        EXPECT_EQ(usage->value(QStringLiteral("TOTAL COST"))->text(), c.cost);
        // The view goes first and the fixture's store is reinstalled before onDisk is destroyed at
        // the end of the iteration, so nothing points at it afterwards.
        view.reset();
        Defaults::setStandardForTesting(&store);
    }
}

}  // namespace

// A long history reaches the view from a worker; when the history changes again before
// the worker answers, the view ends with the latest history, not the late answer.
TEST_F(HistoryPages, ALongHistoryArrivesFromAWorkerAndOnlyTheLatestCounts) {
    QList<HistoryItem> longHistory;
    // Each text is "wordN " repeated 20,000 times, 120,000 characters per entry.
    for (int i = 0; i < 4; ++i) longHistory.append(entry(QStringLiteral("word%1 ").arg(i).repeated(20'000), QStringLiteral("Gemini API")));
    UsageTracker::saveHistory(longHistory);
    PreferencesView& v = showView(2);
    // showView waited for background work, so the first load has finished.
    EXPECT_EQ(v.history(), UsageTracker::loadHistory());
    ASSERT_EQ(v.history().size(), 4);

    longHistory.prepend(entry(QStringLiteral("one more"), QStringLiteral("Apple Speech")));
    UsageTracker::saveHistory(longHistory);
    center.post(QString::fromLatin1(UsageTracker::kUsageStatsUpdated));
    // The five-entry reload is still on the worker, so the view keeps the old four.
    EXPECT_EQ(v.history().size(), 4) << "still decoding";
    store3();
    center.post(QString::fromLatin1(UsageTracker::kUsageStatsUpdated));
    // The three short entries are applied at once and become the latest history while the
    // five-entry answer is still pending.
    EXPECT_EQ(v.history(), items) << "a short history at once";
    // Lets the five-entry answer arrive and be processed; it must not replace the three entries.
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return PreferencesView::backgroundWorkInFlight() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(v.history(), items) << "the late answer is dropped";
}
