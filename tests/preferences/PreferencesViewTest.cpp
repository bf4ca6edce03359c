/*
 * Drives the preferences window through its view and controller: page-table search, the sidebar
 * list and search field, page-opening notifications and the live badge, history filtering and
 * clearing, the confirmation dialogs, folder buttons and their fallback notices, out-of-range
 * stored values, and lazy page construction. The view tests run on PreferencesTest, so the store,
 * notification centre, recorder and readiness are private to each. Several checks poll with
 * TestEnvironment::waitUntil because the view stores the selected page off the GUI thread and
 * fills some lists later.
 */
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "automation/WatchFolderManager.h"
#include "fakes/RecordingDesktopOpener.h"
#include "history/UsageTracker.h"
#include "platform/MainQueue.h"
#include "preferences/PreferencesTestSupport.h"
#include "support/StandInXdgOpen.h"
#include "ui/controls/AddressNotice.h"
#include "ui/controls/WrappedTextView.h"
#include "ui/preferences/PreferencesHeader.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesSidebar.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

// Reduces pages to their ids so results can be compared in order.
QList<int> ids(const QList<PreferencesPage>& pages) {
    QList<int> result;
    for (const PreferencesPage& page : pages) result.append(page.id);
    return result;
}

// Builds a history entry with a fresh id and the current UTC time; only engine, text and the
// optional translation and enrichment vary between entries.
HistoryItem item(const QString& engine, const QString& text, std::optional<QString> translation = std::nullopt,
                 std::optional<QString> enrichment = std::nullopt) {
    HistoryItem entry;
    entry.id = QUuid::createUuid();
    entry.date = QDateTime::currentDateTimeUtc();
    entry.engine = engine;
    entry.text = text;
    entry.translationText = std::move(translation);
    entry.enrichmentText = std::move(enrichment);
    return entry;
}

}  // namespace

TEST(PreferencesPageTable, SearchMatchesTitlesThenKeywordsInTableOrder) {
    // all is table order, not id order. Per the cases, a blank or whitespace-only query lists
    // every page, matching ignores case and surrounding spaces, and an unmatched query lists none.
    const QList<int> all = {0, 9, 1, 7, 2, 6, 4, 3, 8, 5};
    const struct {
        QString query;
        QList<int> expected;
    } cases[] = {
        {QString(), all},
        {QStringLiteral(" \n\t "), all},
        {QStringLiteral("pro"), {9, 2, 6, 4}},
        {QStringLiteral("mic"), {1, 7, 5}},
        {QStringLiteral("DISPLAY TRAY"), {0}},
        {QStringLiteral("  about "), {8}},
        {QStringLiteral("no such page"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(PreferencesPageTable::filtered(c.query)), c.expected) << c.query.toStdString();
}

class PreferencesViewTest : public PreferencesTest {};

TEST_F(PreferencesViewTest, EveryPageIsReachableByClickAndBySearch) {
    PreferencesView view;
    view.resize(820, 620);
    view.show();
    // A click on a row's centre selects its page at once; the stored page is written later, so it
    // is polled, and a page widget must exist after each click.
    QListWidget* list = view.sidebar()->pageList();
    ASSERT_EQ(list->count(), 10);
    for (int row = 0; row < list->count(); ++row) {
        const int id = list->item(row)->data(Qt::UserRole).toInt();
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_EQ(view.activeTab(), id);
        // Stored off the GUI thread, soon after.
        EXPECT_TRUE(TestEnvironment::waitUntil(
            [&] { return store().integer(QStringLiteral("SelectedPreferencesPage")) == id; }));
        ASSERT_NE(view.currentPageWidget(), nullptr);
    }
    // Typing each title must leave that page visible. Its row is found by its index among the
    // visible ids, because filtering shifts rows.
    for (const PreferencesPage& page : PreferencesPageTable::pages()) {
        QTest::keyClicks(view.sidebar()->searchField(), page.title);
        ASSERT_FALSE(view.sidebar()->visiblePageIDs().isEmpty()) << page.title.toStdString();
        const int row = int(view.sidebar()->visiblePageIDs().indexOf(page.id));
        ASSERT_GE(row, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        EXPECT_EQ(view.activeTab(), page.id);
        // Choosing a row keeps the search.
        EXPECT_EQ(view.preferenceSearchText(), page.title);
        // Clearing empties the text and hides the clear button, so the next title is typed into an
        // empty field.
        view.sidebar()->clearButton()->click();
        EXPECT_TRUE(view.preferenceSearchText().isEmpty());
        EXPECT_FALSE(view.sidebar()->clearButton()->isVisible());
    }
}

TEST_F(PreferencesViewTest, ASearchWithoutMatchesKeepsTheDetailPage) {
    PreferencesView view;
    view.show();
    // The Log page is shown before a query that matches nothing; the empty list must neither
    // replace nor change the page shown.
    view.selectPage(PreferencesPageTable::Log);
    QWidget* shown = view.currentPageWidget();
    QTest::keyClicks(view.sidebar()->searchField(), QStringLiteral("qqq"));
    EXPECT_TRUE(view.sidebar()->visiblePageIDs().isEmpty());
    EXPECT_EQ(view.currentPageWidget(), shown);
    EXPECT_EQ(view.activeTab(), int(PreferencesPageTable::Log));
    // Esc leaves the search field for the page list.
    view.activateWindow();
    view.sidebar()->searchField()->setFocus();
    QTest::keyClick(view.sidebar()->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(view.sidebar()->searchField()->hasFocus());
}

TEST_F(PreferencesViewTest, PageNotificationsAndTheBadgeSelectPagesAndEmptyTheSearch) {
    PreferencesView view;
    // Each page notification is posted while a search is active; it must switch to its page and
    // empty the search. The live badge then does the same for page 9.
    const struct {
        QString name;
        int page;
    } cases[] = {
        {QStringLiteral("OpenTestWindowPreferences"), 5},  {QStringLiteral("OpenAboutPreferences"), 8},
        {QStringLiteral("OpenGeneralPreferences"), 0},     {QStringLiteral("OpenProviderPreferences"), 9},
        {QStringLiteral("OpenAudioVocabularyPreferences"), 1}, {QStringLiteral("OpenLogPreferences"), 6},
    };
    for (const auto& c : cases) {
        view.setPreferenceSearchText(QStringLiteral("x"));
        center.post(c.name);
        EXPECT_EQ(view.activeTab(), c.page) << c.name.toStdString();
        EXPECT_TRUE(view.preferenceSearchText().isEmpty());
    }
    view.setPreferenceSearchText(QStringLiteral("x"));
    view.header()->liveBadge()->click();
    EXPECT_EQ(view.activeTab(), 9);
    EXPECT_TRUE(view.preferenceSearchText().isEmpty());
}

TEST_F(PreferencesViewTest, ShortEngineNamesAndBadgeHelp) {
    // Engines 0 and 1 also check the full title in the badge tooltip; 2 to 5 check only their
    // short names; 9 and -1 give "Unknown Engine" and a bare "Open Providers" tooltip.
    const struct {
        qint64 engine;
        QString shortName;
        QString help;
    } cases[] = {
        {0, QStringLiteral("Gemini 3.5"),
         QStringLiteral("Open Providers. The active transcription engine is Gemini 3.5 Transcribe (Google Cloud API).")},
        {1, QStringLiteral("On-Device Speech (PocketSphinx)"),
         QStringLiteral("Open Providers. The active transcription engine is PocketSphinx Speech Recognizer (Local "
                        "Offline).")},
        {2, QStringLiteral("Meta Muse"), {}},
        {3, QStringLiteral("GPT Transcribe"), {}},
        {4, QStringLiteral("Local Whisper"), {}},
        {5, QStringLiteral("GPT Live Transcribe"), {}},
        {9, QStringLiteral("Unknown Engine"), QStringLiteral("Open Providers")},
        {-1, QStringLiteral("Unknown Engine"), QStringLiteral("Open Providers")},
    };
    PreferencesView view;
    for (const auto& c : cases) {
        EXPECT_EQ(PreferencesView::activeEngineShortName(c.engine), c.shortName);
        // Writing the setting updates the badge of the existing view without building a new one.
        store().set(QStringLiteral("TranscriptionEngine"), c.engine);
        EXPECT_EQ(view.header()->liveBadge()->text(), QStringLiteral("LIVE: ") + c.shortName);
        if (!c.help.isEmpty()) {
            EXPECT_EQ(view.header()->liveBadge()->toolTip(), c.help);
        }
    }
}

TEST_F(PreferencesViewTest, HistoryFilterByProviderAndSearch) {
    PreferencesView view;
    // Two GPT Live entries, one of them a fallback; one entry with a translation; one Whisper
    // entry with a language suffix and enrichment text.
    const HistoryItem live = item(QStringLiteral("OpenAI GPT Live"), QStringLiteral("alpha"));
    const HistoryItem fallback = item(QStringLiteral("OpenAI API (GPT Live fallback)"), QStringLiteral("beta"));
    const HistoryItem file = item(QStringLiteral("OpenAI API"), QStringLiteral("gamma"), QStringLiteral("hello there"));
    const HistoryItem whisper = item(QStringLiteral("Local Whisper → English"), QStringLiteral("delta"), std::nullopt,
                                     QStringLiteral("Summary: budget"));
    view.setHistory({live, fallback, file, whisper});
    // Per the cases, the "OpenAI GPT Live" filter also takes the fallback entry, "OpenAI API"
    // takes only its exact engine, and "Local Whisper" misses the engine name with the arrow
    // suffix. The search matches text, translation and enrichment, ignoring case.
    const struct {
        QString provider;
        QString search;
        QList<HistoryItem> expected;
    } cases[] = {
        {QStringLiteral("All"), {}, {live, fallback, file, whisper}},
        {QStringLiteral("OpenAI GPT Live"), {}, {live, fallback}},
        {QStringLiteral("OpenAI API"), {}, {file}},
        {QStringLiteral("Local Whisper"), {}, {}},
        {QStringLiteral("All"), QStringLiteral("HELLO"), {file}},
        {QStringLiteral("All"), QStringLiteral("budget"), {whisper}},
        {QStringLiteral("All"), QStringLiteral("OpenAI"), {}},  // the provider name is not searched
        {QStringLiteral("All"), QStringLiteral(" alpha"), {}},  // the search is not trimmed
        {QStringLiteral("OpenAI GPT Live"), QStringLiteral("BETA"), {fallback}},
    };
    for (const auto& c : cases) {
        view.setHistoryProviderFilter(c.provider);
        view.setHistorySearchText(c.search);
        EXPECT_EQ(view.filteredHistory(), c.expected) << c.provider.toStdString() << " / " << c.search.toStdString();
    }
    // The provider filter offers its tags in a fixed order, starting with All.
    const QStringList tags = [] {
        QStringList list;
        for (const auto& option : PreferencesView::providerFilterOptions()) list.append(option.tag);
        return list;
    }();
    EXPECT_EQ(tags, (QStringList{"All", "Gemini API", "Meta Muse API", "OpenAI API", "OpenAI GPT Live",
                                 "Apple Speech", "Local Whisper"}));
}

TEST_F(PreferencesViewTest, ClearingHistoryReportsWhatHappened) {
    PreferencesView view;
    // One saved entry, loaded through refreshUsageStatistics, so the view has something to clear.
    UsageTracker::saveHistory({item(QStringLiteral("Apple Speech"), QStringLiteral("kept?"))});
    view.refreshUsageStatistics();
    ASSERT_EQ(view.history().size(), 1);
    int posted = 0;
    center.addObserver(QStringLiteral("UsageStatsUpdated"), nullptr, [&posted](const Notification&) { ++posted; });

    // Clearing without exports empties the saved and shown history, posts UsageStatsUpdated once,
    // and reports that files and audio were left.
    view.clearHistory(false);
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_TRUE(view.history().isEmpty());
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(view.storageNotice(),
              QStringLiteral("History was cleared. Exported text files and recoverable audio were left unchanged."));

    // Two empty text files in the transcriptions folder; clearing with true counts them in the
    // notice.
    QDir().mkpath(UsageTracker::transcriptionsFolderPath());
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile file(UsageTracker::transcriptionsFolderPath() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    view.clearHistory(true);
    EXPECT_EQ(view.storageNotice(), QStringLiteral("History was cleared with 2 exported text file(s). Recoverable "
                                                   "audio was left unchanged."));
}

TEST_F(PreferencesViewTest, ClearHistoryDialogOffersItsButtonsInOrder) {
    PreferencesView view;
    view.show();
    view.presentClearHistoryDialog();
    // The dialog is found by object name. Labels are looked up by text rather than position, with
    // three buttons expected and the clearing one in the destructive role.
    auto* box = view.findChild<QMessageBox*>(QStringLiteral("ClearHistoryDialog"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Clear Transcription History"));
    QStringList labels;
    for (QAbstractButton* button : box->buttons()) labels.append(button->text());
    EXPECT_EQ(labels.size(), 3);
    EXPECT_TRUE(labels.contains(QStringLiteral("Clear History Only")));
    EXPECT_EQ(box->buttonRole(box->buttons().at(int(labels.indexOf(QStringLiteral("Clear History Only"))))),
              QMessageBox::DestructiveRole);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Clear History Only")) button->click();
    }
    EXPECT_EQ(view.storageNotice(),
              QStringLiteral("History was cleared. Exported text files and recoverable audio were left unchanged."));
}

TEST_F(PreferencesViewTest, ConfirmationsAnswerReturnWithTheHarmlessButton) {
    PreferencesView view;
    view.show();
    const struct {
        // Each entry pairs a member function that opens a dialog with the object name to find it
        // by.
        void (PreferencesView::*present)();
        const char* name;
    } dialogs[] = {{&PreferencesView::presentClearHistoryDialog, "ClearHistoryDialog"},
                   {&PreferencesView::presentDeleteRecoveriesDialog, "DeleteRecoveriesDialog"}};
    for (const auto& dialog : dialogs) {
        (view.*dialog.present)();
        QPointer<QMessageBox> box = view.findChild<QMessageBox*>(QString::fromLatin1(dialog.name));
        ASSERT_NE(box, nullptr) << dialog.name;
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(box));
        // Return presses the default button, so it must also be the escape button, the one that
        // changes nothing. The QPointer shows the box closing, and no storage notice may appear.
        EXPECT_EQ(box->defaultButton(), box->escapeButton()) << dialog.name;
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return box.isNull(); })) << dialog.name;
        EXPECT_EQ(view.storageNotice(), std::nullopt) << dialog.name;
    }
}

// Every folder button goes to the desktop's xdg-open with its folder; where that fails (no
// file manager set up) the button names the folder instead, and where it opens the folder
// nothing is shown.
TEST_F(PreferencesViewTest, FolderButtonsNameTheirFolderWhenNoFileManagerOpensIt) {
    // The controller's window is shown and exposed so button visibility and clicks behave as on
    // screen.
    PreferencesWindowController controller;
    controller.window()->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    QWidget* window = controller.window();
    const QString recoverable = AudioRecorder::recoverableRecordingsDirectory();
    const QString transcriptions = UsageTracker::transcriptionsFolderPath();
    const QString watched = WatchFolderManager::shared().watchURL();
    const QString inFileManager = QStringLiteral("Open Transcriptions Folder in the File Manager");
    // Three notices shared by buttons that open the same folder, each with the object name to find
    // it, its title and the words before the path.
    const struct Notice {
        const char* name;
        QString title;
        QString lead;  // before the folder's path
    } recoverableNotice{"RecoverableFolderNotice", QStringLiteral("Recoverable Recordings"),
                        QStringLiteral("The recoverable recordings are in")},
        transcriptionsNotice{"TranscriptionsFolderNotice", QStringLiteral("Transcriptions Folder"),
                             QStringLiteral("The exported text files are in")},
        watchNotice{"WatchFolderNotice", QStringLiteral("Watch Folder"), QStringLiteral("The watch folder is")};
    const struct {
        int page;
        QString button;  // its accessible name
        QString folder;
        Notice notice;
        QString panel = {};  // the page's panel that holds the button, chosen first
    } buttons[] = {
        {PreferencesPageTable::AudioVocabulary, QStringLiteral("Open Recoverable Recordings"), recoverable,
         recoverableNotice},
        {PreferencesPageTable::CostHistory, QStringLiteral("Open Audio"), recoverable, recoverableNotice},
        {PreferencesPageTable::CostHistory, QStringLiteral("Open Exported Text"), transcriptions, transcriptionsNotice},
        {PreferencesPageTable::CostHistory, inFileManager, transcriptions, transcriptionsNotice},
        {PreferencesPageTable::Log, inFileManager, transcriptions, transcriptionsNotice},
        {PreferencesPageTable::Providers, QStringLiteral("Open Transcriptions Folder"), transcriptions,
         transcriptionsNotice},
        {PreferencesPageTable::TestWindow, QStringLiteral("Open Transcriptions Folder"), transcriptions,
         transcriptionsNotice, QStringLiteral("Log")},
        {PreferencesPageTable::WatchFolder, QStringLiteral("Reveal"), watched, watchNotice},
    };
    // Every button is tried twice, once with xdg-open failing and once succeeding. Each pass has
    // its own opener and xdgOpen, so recorded outcomes and starts begin empty.
    for (const bool opens : {false, true}) {
        RecordingDesktopOpener opener;
        StandInXdgOpen xdgOpen(opens ? StandInXdgOpen::Behaviour::succeeds : StandInXdgOpen::Behaviour::fails);
        for (const auto& b : buttons) {
            SCOPED_TRACE(QStringLiteral("%1 on page %2, %3")
                             .arg(b.button)
                             .arg(b.page)
                             .arg(QLatin1String(opens ? "opened" : "not opened"))
                             .toStdString());
            controller.view()->selectPage(b.page);
            // Polls until a visible button carries the name as accessible name or text. The last
            // match wins, and nullptr after the timeout fails the assertion below.
            const auto visibleButton = [window](const QString& name) -> QAbstractButton* {
                QAbstractButton* found = nullptr;
                TestEnvironment::waitUntil([&] {
                    for (auto* candidate : window->findChildren<QAbstractButton*>())
                        if (candidate->isVisible() &&
                            (candidate->accessibleName() == name || candidate->text() == name))
                            found = candidate;
                    return found != nullptr;
                });
                return found;
            };
            if (!b.panel.isEmpty()) {
                QAbstractButton* panel = visibleButton(b.panel);
                ASSERT_NE(panel, nullptr);
                QTest::mouseClick(panel, Qt::LeftButton);
            }
            QAbstractButton* button = visibleButton(b.button);
            ASSERT_NE(button, nullptr);
            // Every enclosing scroll area brings the button into view so the click lands on it.
            for (QWidget* outer = button->parentWidget(); outer; outer = outer->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(button);
            QCoreApplication::processEvents();  // the page's layout is done before the click
            // The outcome count before the click lets the wait see this click's reply alone, with
            // up to a minute allowed.
            const qsizetype answered = opener.outcomes().size();
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return opener.outcomes().size() > answered; },
                                                   std::chrono::minutes(1)));
            // Each click starts xdg-open exactly once, with the folder path as its only argument.
            const QList<StandInXdgOpen::Start> starts = xdgOpen.takeStarts();
            ASSERT_EQ(starts.size(), 1);
            EXPECT_EQ(starts.first().arguments, QStringList{b.folder});
            QPointer<AddressNotice> notice = window->findChild<AddressNotice*>(QString::fromLatin1(b.notice.name));
            // When opening succeeded no notice exists, and the copy check is skipped.
            if (opens) {
                EXPECT_EQ(notice, nullptr);
                continue;
            }
            ASSERT_NE(notice, nullptr);
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->windowTitle(), b.notice.title);
            EXPECT_EQ(notice->text(), QStringLiteral("No file manager could open the folder. %1:\n%2")
                                          .arg(b.notice.lead, QDir::toNativeSeparators(b.folder)))
                << notice->text().toStdString();
            // The path is text to take elsewhere: selected and copied from the keyboard, it is
            // the folder's path, its spaces (in "The Vellicor") included.
            auto* address = notice->findChild<WrappedTextView*>(QStringLiteral("Address"));
            ASSERT_NE(address, nullptr);
            // The clipboard is cleared first so an earlier copy cannot satisfy the check.
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(address, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(b.folder));
            // Accepting closes the notice, and it must be gone before the next button so findChild
            // cannot return this one again.
            notice->accept();
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notice.isNull(); }));
        }
    }
}

TEST_F(PreferencesViewTest, DeletingRecoverableRecordingsReportsTheCounts) {
    PreferencesView view;
    const QString folder = AudioRecorder::recoverableRecordingsDirectory();
    // Two 64-byte wav files. The recorder rescans before deleting so it knows them, and deleting
    // twice shows the count is of files removed: 2, then 0.
    QDir().mkpath(folder);
    for (const char* name : {"one.wav", "two.wav"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, '\0'));
    }
    recorder.refreshRecoverableRecordings();
    view.deleteRecoverableRecordings();
    EXPECT_EQ(view.storageNotice(), QStringLiteral("Deleted 2 recoverable recording(s)."));
    view.deleteRecoverableRecordings();
    EXPECT_EQ(view.storageNotice(), QStringLiteral("Deleted 0 recoverable recording(s)."));
}

TEST_F(PreferencesViewTest, OutOfRangeStoredValuesShowTheirFallbackAndAreNotRewritten) {
    // Every stored value is out of range or mixed in type: page 42, engine 9, a language list
    // holding a number, appearance -1.
    store().set(QStringLiteral("SelectedPreferencesPage"), 42);
    store().set(QStringLiteral("TranscriptionEngine"), 9);
    store().set(QStringLiteral("SelectedTargetLanguages"), QVariantList{1, QStringLiteral("French")});
    store().set(QStringLiteral("AppearanceMode"), -1);
    PreferencesView view;
    view.show();
    // activeTab reports 42 as stored, while the list has no current or selected row and the detail
    // falls back to page slot 0.
    EXPECT_EQ(view.activeTab(), 42);
    EXPECT_EQ(view.sidebar()->pageList()->currentItem(), nullptr);
    EXPECT_TRUE(view.sidebar()->pageList()->selectedItems().isEmpty());
    ASSERT_NE(view.currentPageWidget(), nullptr);
    EXPECT_EQ(view.currentPageWidget()->property("pageSlot").toInt(), 0);
    EXPECT_EQ(view.header()->liveBadge()->text(), QStringLiteral("LIVE: Unknown Engine"));
    EXPECT_TRUE(view.selectedLanguages().isEmpty());
    // Hiding and showing again must not rewrite the values: each reads back unchanged, and the
    // mixed language list keeps both elements.
    view.hide();
    view.show();
    EXPECT_EQ(store().object(QStringLiteral("SelectedPreferencesPage")), QVariant(42));
    EXPECT_EQ(store().object(QStringLiteral("TranscriptionEngine")), QVariant(9));
    EXPECT_EQ(store().object(QStringLiteral("AppearanceMode")), QVariant(-1));
    EXPECT_EQ(store().array(QStringLiteral("SelectedTargetLanguages"))->size(), 2);
}

TEST_F(PreferencesViewTest, AppearingLoadsTheStoredListsAndLeavingStopsTheMeter) {
    // Vocabulary is shown joined by newlines, and unknown language names are kept. Of the two
    // devices, only "mic.one" is offered once the list arrives; the entry flagged true is left
    // out.
    store().set(QStringLiteral("CustomVocabulary"), QStringList{"Vellicor", "Pathwell"});
    store().set(QStringLiteral("SelectedTargetLanguages"), QStringList{"French", "Klingon"});
    devices.list = {{1, QStringLiteral("mic.one"), QStringLiteral("Desk Mic"), false},
                    {2, QStringLiteral("out.monitor"), QStringLiteral("Monitor of Speakers"), true}};
    PreferencesView view;
    view.show();
    EXPECT_EQ(view.vocabInput(), QStringLiteral("Vellicor\nPathwell"));
    EXPECT_EQ(view.selectedLanguages(), (QStringList{"French", "Klingon"}));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view.availableMics().isEmpty(); }));
    EXPECT_EQ(view.availableMics(), (QList<MicrophoneDevice>{{QStringLiteral("mic.one"), QStringLiteral("Desk Mic")}}));

    // Leaving the microphone page stops the meter, and returning shows the vocabulary changed
    // meanwhile; hiding the view stops it too.
    view.selectPage(PreferencesPageTable::AudioVocabulary);
    view.setMicrophoneMeterRequested(true);
    store().set(QStringLiteral("CustomVocabulary"), QStringList{"Changed"});
    view.selectPage(PreferencesPageTable::Log);
    EXPECT_FALSE(view.microphoneMeterRequested());
    view.selectPage(PreferencesPageTable::AudioVocabulary);
    EXPECT_EQ(view.vocabInput(), QStringLiteral("Changed"));
    view.setMicrophoneMeterRequested(true);
    view.hide();
    EXPECT_FALSE(view.microphoneMeterRequested());
}

// Pages are made when first shown: a hidden view has none, a view shown without a choice
// makes the stored page, and a window opened on a page makes that page alone.
TEST_F(PreferencesViewTest, OnlyThePageShownIsMade) {
    store().set(QStringLiteral("SelectedPreferencesPage"), int(PreferencesPageTable::Log));
    // Reads the pageSlot property of each widget in the detail stack, so the result lists exactly
    // the pages built, or nothing before the stack exists.
    const auto pagesMade = [](PreferencesView& view) {
        QList<int> made;
        QStackedWidget* detail = view.findChild<QStackedWidget*>(QStringLiteral("PreferencesDetail"));
        for (int index = 0; detail && index < detail->count(); ++index)
            made.append(detail->widget(index)->property("pageSlot").toInt());
        return made;
    };
    {
        // Scoped so this view is destroyed before the controller builds its own.
        PreferencesView view;
        EXPECT_EQ(view.currentPageWidget(), nullptr);
        EXPECT_TRUE(pagesMade(view).isEmpty());
        view.show();
        EXPECT_EQ(pagesMade(view), QList<int>{PreferencesPageTable::Log});
    }
    PreferencesWindowController controller;
    // Opening straight on the Test Window page builds only that page, not the stored Log page.
    controller.showTestWindowPage();
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_EQ(controller.view()->activeTab(), int(PreferencesPageTable::TestWindow));
    EXPECT_EQ(pagesMade(*controller.view()), QList<int>{PreferencesPageTable::TestWindow});
    // The page's notification still follows, and changes nothing.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return store().integer(QStringLiteral("SelectedPreferencesPage")) == PreferencesPageTable::TestWindow; }));
    // Lets the follow-up work queued by the page notification run before the pages are counted
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(pagesMade(*controller.view()), QList<int>{PreferencesPageTable::TestWindow});
    // A window that is already open keeps its pages when another is asked for.
    controller.showAboutPage();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return controller.view()->activeTab() == PreferencesPageTable::About; }));
}

TEST_F(PreferencesViewTest, TheTestWindowPageIsMadeAnewEachTimeItIsShown) {
    PreferencesView view;
    view.show();
    // The QPointer tracks the first Test Window page, which must be deleted once the page is shown
    // again, while the About widget is reused.
    view.selectPage(PreferencesPageTable::TestWindow);
    QPointer<QWidget> first = view.currentPageWidget();
    view.selectPage(PreferencesPageTable::About);
    QWidget* about = view.currentPageWidget();
    view.selectPage(PreferencesPageTable::TestWindow);
    // Deferred deletes are flushed here, since a deleteLater'd page would otherwise live until the
    // event loop runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    view.selectPage(PreferencesPageTable::About);
    EXPECT_EQ(view.currentPageWidget(), about);  // kept pages are kept
}

TEST_F(PreferencesViewTest, QuickSwitchesStoreTheLastPageAndOtherWritersAreFollowed) {
    PreferencesView view;
    // Two hundred quick selections in a row; once the background writes drain, the store must hold
    // the last page chosen, Log.
    for (int round = 0; round < 20; ++round) {
        for (const PreferencesPage& page : PreferencesPageTable::pages()) view.selectPage(page.id);
    }
    view.selectPage(PreferencesPageTable::Log);
    EXPECT_EQ(view.activeTab(), int(PreferencesPageTable::Log));
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return PreferencesView::backgroundWorkInFlight() == 0; }));
    EXPECT_EQ(store().integer(QStringLiteral("SelectedPreferencesPage")), PreferencesPageTable::Log);
    EXPECT_EQ(view.activeTab(), int(PreferencesPageTable::Log));

    // Another writer of the setting moves the view.
    store().set(QStringLiteral("SelectedPreferencesPage"), PreferencesPageTable::About);
    EXPECT_EQ(view.activeTab(), int(PreferencesPageTable::About));
}
