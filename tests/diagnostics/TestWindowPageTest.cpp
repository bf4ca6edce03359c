// The Test Window page on fake backends: copy, the pipeline's notifications, the engine
// panel, the hotkey box and the Log panel.
#include "HotkeyTestDoubles.h"
#include "app/AppDelegate.h"
#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "diagnostics/HotkeyTest.h"
#include "engines/local/LocalWhisperClient.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePasteboard.h"
#include "fakes/FakePowerEvents.h"
#include "fakes/MemorySecretStore.h"
#include "history/UsageTracker.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/NotificationCenter.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/controls/HistoryCardList.h"
#include "ui/diagnostics/TestWindowEnginePanel.h"
#include "ui/diagnostics/TestWindowHotkeySection.h"
#include "ui/diagnostics/TestWindowPreferencesView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

// Builds a plain history entry with a fresh id and the current UTC time, for the Log panel tests.
HistoryItem entry(const QString& text) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTimeUtc();
    item.text = text;
    item.engine = QStringLiteral("Apple Speech");
    return item;
}

// The members are built in declaration order, so the state objects and secrets exist before the
// HotkeyManager and CredentialStore built on them, and are destroyed in reverse order.
class TestWindowPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioRecorder::setSharedForTesting(&recorder);
        HotkeyManager::setSharedForTesting(&hotkeys);
        CredentialStore::setSharedForTesting(&credentials);
        Pasteboard::setGeneralForTesting(&pasteboard);
        ClipboardManager::setSharedForTesting(&clipboard);
        AppDelegate::setWeakSharedForTesting(&delegate);
        // An empty name subscribes to every notification. Each one is recorded in posted, so tests
        // can count what the page sends.
        NotificationCenter::defaultCenter().addObserver(QString(), &observer,
                                                        [this](const Notification& n) { posted << n; });
    }
    // The shared instances are unhooked in the reverse of SetUp's order, and before the members
    // they point to are destroyed.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObservers(&observer);
        AppDelegate::setWeakSharedForTesting(nullptr);
        ClipboardManager::setSharedForTesting(nullptr);
        Pasteboard::setGeneralForTesting(nullptr);
        CredentialStore::setSharedForTesting(nullptr);
        HotkeyManager::setSharedForTesting(nullptr);
        AudioRecorder::setSharedForTesting(nullptr);
    }
    // Shows the page and waits for its first saved-key refresh, so readiness checks see the real
    // key state. The connection is dropped before returning because its lambda captures the local
    // keys by reference.
    std::unique_ptr<TestWindowPreferencesView> openPage() {
        auto page = std::make_unique<TestWindowPreferencesView>();
        bool keys = false;
        const auto connection = QObject::connect(page.get(), &TestWindowPreferencesView::savedKeyAvailabilityRefreshed,
                                                 page.get(), [&] { keys = true; });
        page->resize(760, 900);
        page->show();
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return keys; }));
        QObject::disconnect(connection);
        return page;
    }
    // Counts the recorded notifications that have the given name. Tests clear posted first when
    // only later posts matter.
    int count(const QString& name) const {
        return int(std::count_if(posted.begin(), posted.end(), [&](const Notification& n) { return n.name == name; }));
    }
    void post(const QString& name, const QVariant& object = {}) { NotificationCenter::defaultCenter().post(name, object); }

    ScopedStandardDefaults defaults;
    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    AudioRecorder recorder;
    FakeGlobalHotkeysState hotkeysState;
    FakeKeyEventMonitorState monitorState;
    // Tests steer registration outcomes by changing hotkeysState and monitorState, which these
    // fakes read.
    HotkeyManager hotkeys{std::make_unique<FakeGlobalHotkeys>(hotkeysState),
                          std::make_unique<FakeKeyEventMonitor>(monitorState)};
    MemorySecretStore secrets;
    // Keys saved through this store go to the in-memory secrets above.
    CredentialStore credentials{&secrets};
    FakePasteboard pasteboard;
    ClipboardManager clipboard;
    AppDelegate delegate;
    QObject observer;
    QList<Notification> posted;
};

TEST_F(TestWindowPageTest, CopiedShowsOnlyAfterTheClipboardTookTheText) {
    auto page = openPage();
    // Right after opening, the page shows the placeholder, and the placeholder does not count as a
    // result.
    EXPECT_FALSE(page->copyButton()->isEnabled()) << "the placeholder is no result";
    post(QStringLiteral("TranscriptionStarted"));
    EXPECT_EQ(page->statusText(), QStringLiteral("Transcribing…"));
    EXPECT_EQ(page->microphoneButton()->toolTip(), QStringLiteral("Cancel Transcription"));
    post(QStringLiteral("TranscriptionCompleted"), QStringLiteral("Hello world."));
    EXPECT_EQ(page->statusText(), QStringLiteral("Ready"));
    EXPECT_EQ(page->displayedText(), QStringLiteral("Hello world."));
    ASSERT_TRUE(page->copyButton()->isEnabled());

    // The fake pasteboard refuses the next write. The first click then leaves copied false and the
    // label at "Copy", showing that "Copied" waits for an accepted write.
    pasteboard.writesToRefuse = 1;
    page->copyButton()->click();
    EXPECT_FALSE(page->copied());
    EXPECT_EQ(page->copyButton()->text(), QStringLiteral("Copy"));

    page->copyButton()->click();
    EXPECT_TRUE(page->copied());
    EXPECT_EQ(page->copyButton()->text(), QStringLiteral("Copied"));
    EXPECT_EQ(pasteboard.data(QStringLiteral("text/plain")), QByteArray("Hello world."));
    // Waits for the copied state to reset by itself after the click.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !page->copied(); })) << "resets after 1.2 s";

    // A completion without a text only ends the transcribing state.
    post(QStringLiteral("TranscriptionStarted"));
    // A completion whose object is not a string (here 42) ends the transcribing state but keeps
    // the earlier result.
    post(QStringLiteral("TranscriptionCompleted"), 42);
    EXPECT_FALSE(page->isTranscribing());
    EXPECT_EQ(page->resultText(), QStringLiteral("Hello world."));
}

TEST_F(TestWindowPageTest, EnginePanelPostsOneChangeAndLocksDuringATest) {
    // The engine is stored before the page opens, so the picker starts on engine 1.
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 1);
    auto page = openPage();
    TestWindowEnginePanel* panel = page->enginePanel();
    QComboBox* picker = panel->providerPicker();
    EXPECT_EQ(picker->currentData().toInt(), 1);
    EXPECT_EQ(panel->readinessMessage(), QString()) << "Apple Speech never waits for a key";
    EXPECT_EQ(panel->optionsShown(), QStringLiteral("apple"));

    posted.clear();
    const int gemini = picker->findData(0);
    // Setting the index alone does not emit activated, because Qt emits it only for user choices.
    // The test emits it by hand to act as a user, and exactly one change notification follows.
    picker->setCurrentIndex(gemini);
    emit picker->activated(gemini);
    EXPECT_EQ(count(QStringLiteral("TranscriptionEngineChanged")), 1);
    // The notification carries the new engine number, and the store is updated to match.
    EXPECT_EQ(posted.last().object.toInt(), 0);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("TranscriptionEngine")), 0);
    EXPECT_EQ(panel->readinessMessage(), QStringLiteral("Gemini needs a saved API key before this recording test can run."));
    EXPECT_EQ(panel->optionsShown(), QStringLiteral("mode"));

    // A key saved elsewhere reaches the panel through "CredentialsDidChange".
    bool refreshed = false;
    // The handler is connected before the key is saved, so the refresh cannot be missed.
    QObject::connect(page.get(), &TestWindowPreferencesView::savedKeyAvailabilityRefreshed, page.get(),
                     [&] { refreshed = true; });
    // The key is saved through the credential store rather than through the page, and the panel's
    // message clears only once the page has refreshed.
    credentials.save(QStringLiteral("g-key"), APICredentialProvider::gemini);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return refreshed; }));
    EXPECT_EQ(panel->readinessMessage(), QString());

    // The picker is locked while a transcription runs and unlocked again when it is cancelled.
    post(QStringLiteral("TranscriptionStarted"));
    EXPECT_FALSE(picker->isEnabled());
    post(QStringLiteral("TranscriptionCancelled"));
    EXPECT_TRUE(picker->isEnabled());

    // Engine 9 has no item in the picker, so the picker shows no selection and no options panel.
    // The hint still follows engine 9 and starts with "Gemini:".
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 9);
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_TRUE(panel->hintText().startsWith(QStringLiteral("Gemini:")));
    EXPECT_EQ(panel->optionsShown(), QString());

    defaults.store.set(QStringLiteral("CustomVocabulary"), QStringList{QStringLiteral("one")});
    EXPECT_EQ(panel->vocabularySummaryText(), QStringLiteral("1 vocabulary entries"));
}

TEST_F(TestWindowPageTest, RegistrationIconFollowsTheOutcome) {
    auto page = openPage();
    TestWindowHotkeySection* section = page->hotkeySection();
    // The fake succeeds by default, so this registration shows the check mark.
    hotkeys.registerCarbonHotKey(49, 0x1800);
    EXPECT_EQ(section->registrationSymbol(), QStringLiteral("checkmark.circle"));
    hotkeysState.handlerStatus = 3;  // a failure whose text names neither "rejected" nor "required"
    hotkeys.registerCarbonHotKey(49, 0x1800);
    EXPECT_EQ(section->registrationSymbol(), QStringLiteral("exclamationmark.triangle"));
    // An untrusted key event monitor makes the Fn combination fail, and the section keeps the
    // warning icon.
    monitorState.trusted = false;
    hotkeys.registerFnCombination(40, 0x800000);
    EXPECT_EQ(section->registrationSymbol(), QStringLiteral("exclamationmark.triangle"));

    // With shortcut index 8 the section shows a recorder. Its arm button turns on the delegate's
    // hotkey test mode.
    defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 8);
    EXPECT_TRUE(section->showsRecorder());
    section->armButton()->click();
    EXPECT_TRUE(delegate.hotkeyTestModeEnabled);
    // Hiding the page turns the delegate's test mode off again.
    page->hide();
    EXPECT_FALSE(delegate.hotkeyTestModeEnabled) << "a hidden page ends the test";
}

TEST_F(TestWindowPageTest, LogPanelSearchAndClearing) {
    auto page = openPage();
    // Panel 1 is the Log panel. With no history, the trash button is disabled and the empty text
    // is shown.
    page->selectPanel(1);
    EXPECT_EQ(page->emptyHistoryText(), QStringLiteral("No transcriptions yet."));
    EXPECT_FALSE(page->trashButton()->isEnabled());

    UsageTracker::saveHistory({entry(QStringLiteral("Alpha meeting")), entry(QStringLiteral("Beta"))});
    // The page reloads history only when "UsageStatsUpdated" is posted. Saving alone would leave
    // it showing the old list.
    post(QStringLiteral("UsageStatsUpdated"));
    EXPECT_TRUE(page->trashButton()->isEnabled());
    EXPECT_EQ(page->emptyHistoryText(), QString());
    EXPECT_EQ(page->historyCards()->count(), 2);
    // The search is trimmed and ignores case, and the card list is rebuilt from the filtered
    // entries.
    page->searchField()->setText(QStringLiteral("  MEETING "));
    EXPECT_EQ(page->filteredHistory().size(), 1);
    EXPECT_EQ(page->historyCards()->count(), 1) << "the cards follow the search";
    page->searchField()->setText(QStringLiteral("absent"));
    EXPECT_EQ(page->emptyHistoryText(), QStringLiteral("No matching transcriptions."));

    // The dialog is shown without blocking, so the test can read its buttons and click Cancel from
    // here.
    page->presentClearHistoryDialog();
    QMessageBox* dialog = page->clearHistoryDialog();
    ASSERT_TRUE(dialog);
    QStringList buttons;
    for (QAbstractButton* b : dialog->buttons()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Clear History Only")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Clear History and Exported Text Files")));
    for (QAbstractButton* b : dialog->buttons())
        if (b->text() == QStringLiteral("Cancel")) b->click();
    EXPECT_EQ(UsageTracker::loadHistory().size(), 2) << "Cancel changes nothing";

    // Clearing history only (false) leaves exported files alone, and no notice is shown because
    // nothing failed.
    page->clearHistory(false);
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_TRUE(page->history().isEmpty());
    EXPECT_EQ(page->historyNotice(), QString());
}
}  // namespace
