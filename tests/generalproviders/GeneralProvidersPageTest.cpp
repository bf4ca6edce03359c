// The General and Providers page stack with its real section widgets: which sections show
// for each page and engine, the rebuild by difference, and the controls' bindings.
#include "credentials/CredentialStore.h"
#include "fakes/MemorySecretStore.h"
#include "platform/NotificationCenter.h"
#include "platform/OwnerAuthenticator.h"
#include "platform/SpeechSynthesizer.h"
#include "providers/ProviderCapabilities.h"
#include "settings/AppDefaults.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/controls/BoundControls.h"
#include "ui/preferences/GeneralProvidersPage.h"
#include "ui/preferences/PreferencesView.h"

#include "ui/credentials/LockedCredentialEditor.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class AcceptingAuthenticator : public OwnerAuthenticator {
public:
    std::optional<Failure> cannotEvaluateReason() const override { return std::nullopt; }
    void evaluate(const QString&, QWidget*, Completion completion) override { completion(std::nullopt); }
};

class RecordingSynthesizer : public SpeechSynthesizer {
public:
    inline static QStringList events;
    void speak(const SpeechUtterance& utterance) override { events << QStringLiteral("speak:") + utterance.text; }
    void stopSpeaking() override { events << QStringLiteral("stop"); }
    bool isSpeaking() const override { return false; }
};

class GeneralProvidersPageTest : public ::testing::Test {
protected:
    // Each shared double is installed before the view and the page are built, so anything their
    // constructors look up already finds the test's readiness answers, in-memory keys and
    // authenticator.
    void SetUp() override {
        registerAppDefaults();
        // Readiness answers of our own: the engine picker never asks the keyring or the sound server.
        EngineReadinessCache::setSharedForTesting(&readiness);
        // Keys in memory: the desktop's keyring is shared by every test running at once.
        CredentialStore::setSharedForTesting(&credentials);
        OwnerAuthenticator::setSharedForTesting(&authenticator);
        // Registering under an empty name records the name of each notification this center
        // delivers to the observer, so countPosted can count by name. The QObject is only the key
        // that TearDown removes again.
        NotificationCenter::defaultCenter().addObserver(QString(), &observer, [this](const Notification& note) {
            posted << note.name;
        });
        // The page is built over the view and keeps it by reference, which is why TearDown
        // destroys the page before the view.
        view = std::make_unique<PreferencesView>();
        page = std::make_unique<GeneralProvidersPage>(*view);
        // A fixed size gives the chosen-languages label a known width. Showing the page matters
        // because isVisible on a child is false while its window is hidden, and the tests below
        // check visibility.
        page->resize(700, 900);
        page->show();
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the page goes before the view it refers to,
        // and background work ends before the credential store it may still reach is unregistered.
        page.reset();
        view.reset();
        TestEnvironment::joinBackgroundWork();  // key reads still on their way
        CredentialStore::setSharedForTesting(nullptr);
        NotificationCenter::defaultCenter().removeObservers(&observer);
        OwnerAuthenticator::setSharedForTesting(nullptr);
        // The cache is a fixture member destroyed after TearDown, so any lookup still in flight
        // must finish before it is unregistered.
        TestEnvironment::waitUntil([&] { return !readiness.isLookingUp(); });
        EngineReadinessCache::setSharedForTesting(nullptr);
    }
    // Engine and page id are both written before a single rebuild, so the page works out its
    // difference once, from the old sections to the new ones. For example, going from (9, 3) to
    // (9, 5) keeps the openAIKey section, because both engines list it.
    void showPage(int pageID, qint64 engine) {
        defaults.store.set(QStringLiteral("TranscriptionEngine"), engine);
        defaults.store.set(QStringLiteral("SelectedPreferencesPage"), pageID);
        page->rebuild();
        QCoreApplication::processEvents();  // layouts show new sections on the next turn
    }
    template <class T>
    T* find(const QString& section, const QString& name) const {
        QWidget* root = page->section(section);
        return root ? root->findChild<T*>(name) : nullptr;
    }
    int countPosted(const QString& name) const { return int(posted.count(name)); }

    ScopedStandardDefaults defaults;
    // The first callable answers false for every API credential provider, so no key counts as
    // ready without the keyring being asked. The other two answer true, the third for any locale.
    EngineReadinessCache readiness{{[](APICredentialProvider, std::function<void(bool)> answer) { answer(false); },
                                    [] { return true; },
                                    [](const QLocale&) { return true; }}};
    MemorySecretStore secrets;
    // credentials is declared after secrets because it takes secrets' address. Members are
    // destroyed in reverse order, so the store goes before the secrets it points to.
    CredentialStore credentials{&secrets};
    AcceptingAuthenticator authenticator;
    QObject observer;
    QStringList posted;
    std::unique_ptr<PreferencesView> view;
    std::unique_ptr<GeneralProvidersPage> page;
};

// Page 0 ignores the engine: engines 1 and 4 give the same seven sections. Page 9 varies by
// engine, engines 6 and -1 leave only the engine picker, and the unknown pages 42 and -1 show
// nothing.
TEST_F(GeneralProvidersPageTest, SectionsFollowThePageAndTheEngine) {
    const QStringList general{"startup", "hotkey", "menuBarIcon", "appIcon", "resultMode", "voice", "actions"};
    const struct {
        int page;
        qint64 engine;
        QStringList sections;
    } cases[] = {
        {0, 1, general},
        {0, 4, general},
        {9, 0, {"engine", "geminiKey", "translation", "formattingStyle", "phonetic"}},
        {9, 1, {"engine", "translation"}},
        {9, 2, {"engine", "metaKey", "translation"}},
        {9, 3, {"engine", "openAIKey", "translation", "formattingStyle"}},
        {9, 4, {"engine", "localWhisper", "translation"}},
        {9, 5, {"engine", "openAIKey", "translation", "formattingStyle"}},
        {9, 6, {"engine"}},
        {9, -1, {"engine"}},
        {42, 0, {}},
        {-1, 3, {}},
    };
    // The cases run in order against one page, so each one is also a rebuild from the previous
    // case's sections.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.engine));
        showPage(c.page, c.engine);
        EXPECT_EQ(page->shownSections(), c.sections);
        // A divider after every section, except after the General page's last one.
        EXPECT_EQ(page->dividerCount(), c.page == 0 ? 6 : int(c.sections.size()));
    }
}

// A build without an update feed says how it really gets new releases, with no words about
// the release setup, and leaves automatic checks off.
TEST_F(GeneralProvidersPageTest, TheUpdateLinesSayHowThisBuildIsUpdated) {
    showPage(0, 1);
    QWidget* startup = page->section(QStringLiteral("startup"));
    ASSERT_TRUE(startup);
    QStringList texts;
    // findChildren is recursive, so the texts include labels nested anywhere in the startup
    // section.
    for (const QLabel* label : startup->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Update The Vellicor the way you installed it: with your package "
                                              "manager, or with git pull and then tools/run in its source folder. "
                                              "Nothing is installed without your approval.")))
        << texts.join(u'\n').toStdString();
    auto* readiness = find<QLabel>(QStringLiteral("startup"), QStringLiteral("updateReadiness"));
    ASSERT_TRUE(readiness);
    EXPECT_EQ(readiness->text(), QStringLiteral("This build has no update feed, so it does not check for updates itself."));
    // With no feed, the automatic-check switch is shown but disabled.
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("startup"), QStringLiteral("automaticUpdateChecks"))->isEnabled());
    // Every label in the section is scanned, not only the two checked above, so no developer
    // wording slips in anywhere.
    for (const QString& text : texts) {
        for (const char* developerWord : {"signed", "signing", "release setup", "feed address", "EdDSA"})
            EXPECT_FALSE(text.contains(QLatin1String(developerWord))) << text.toStdString();
    }
}

// Engines 3 and 5 both show openAIKey, so the difference-based rebuild must keep that section's
// widget rather than build a new one.
TEST_F(GeneralProvidersPageTest, SwitchingBetweenTheOpenAIEnginesKeepsTheUnlockedEditor) {
    showPage(9, 3);
    auto* editor = find<LockedCredentialEditor>(QStringLiteral("openAIKey"), QStringLiteral("keyEditor"));
    ASSERT_TRUE(editor);
    // The click goes through AcceptingAuthenticator, which completes at once. The unlock may still
    // finish later, hence the wait.
    editor->lockButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor->model().isUnlocked(); }));
    editor->model().setDraft(QStringLiteral("sk-typed-not-saved"));
    showPage(9, 5);
    // Pointer equality proves the editor widget survived the rebuild. A new widget would have been
    // locked and empty.
    EXPECT_EQ(find<LockedCredentialEditor>(QStringLiteral("openAIKey"), QStringLiteral("keyEditor")), editor);
    EXPECT_TRUE(editor->model().isUnlocked());
    EXPECT_EQ(editor->model().draft(), QStringLiteral("sk-typed-not-saved"));

    // Another engine drops the section; coming back brings a new, locked editor.
    showPage(9, 1);
    EXPECT_FALSE(page->section(QStringLiteral("openAIKey")));
    showPage(9, 3);
    auto* again = find<LockedCredentialEditor>(QStringLiteral("openAIKey"), QStringLiteral("keyEditor"));
    ASSERT_TRUE(again);
    // A section that was dropped and then rebuilt starts from scratch: locked, with no draft.
    EXPECT_FALSE(again->model().isUnlocked());
    EXPECT_TRUE(again->model().draft().isEmpty());
}

TEST_F(GeneralProvidersPageTest, TheHotkeyPickerShowsHelpLinesNotesAndPostsOnlyRealChanges) {
    showPage(0, 1);
    auto* picker = find<QComboBox>(QStringLiteral("hotkey"), QStringLiteral("hotkeyPicker"));
    auto* help = find<QLabel>(QStringLiteral("hotkey"), QStringLiteral("hotkeyHelp"));
    auto* explanation = find<QLabel>(QStringLiteral("hotkey"), QStringLiteral("hotkeyExplanation"));
    auto* note = find<QLabel>(QStringLiteral("hotkey"), QStringLiteral("modifierOnlyNote"));
    auto* recorder = find<CustomSpeechHotkeyRecorder>(QStringLiteral("hotkey"), QStringLiteral("customHotkeyRecorder"));
    ASSERT_TRUE(picker && help && explanation && note && recorder);
    // Preset 3 is the stored default, and its help line says so.
    EXPECT_EQ(picker->currentData().toInt(), 3);
    EXPECT_TRUE(help->text().endsWith(QStringLiteral("→ text is pasted. This is the default.")));
    EXPECT_FALSE(explanation->isVisible());
    EXPECT_FALSE(note->isVisible());
    EXPECT_FALSE(recorder->isVisible());

    const int before = countPosted(QStringLiteral("ShortcutChanged"));
    // Qt emits activated only on user interaction, not on setCurrentIndex, so the signal is
    // emitted by hand to act as a user's choice.
    picker->setCurrentIndex(picker->findData(5));
    emit picker->activated(picker->currentIndex());
    EXPECT_EQ(defaults.store.integer(QStringLiteral("SelectedShortcutIndex")), 5);
    EXPECT_EQ(countPosted(QStringLiteral("ShortcutChanged")) - before, 1);
    // Activating the preset already stored posts nothing: the page compares with the stored value
    // before it announces.
    emit picker->activated(picker->currentIndex());  // the same preset again
    EXPECT_EQ(countPosted(QStringLiteral("ShortcutChanged")) - before, 1);
    // The store change alone updates the hotkey section, with no rebuild or event processing, so
    // the section listens to the store directly.
    defaults.store.set(QStringLiteral("LiveResultMode"), 2);
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("Hold the key while speaking. Release it to paste")));
    EXPECT_TRUE(note->isVisible());

    // Index 8 is the custom hotkey: the recorder appears, and the modifier-only note hides until
    // custom modifiers are stored.
    defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 8);
    EXPECT_TRUE(recorder->isVisible());
    EXPECT_FALSE(note->isVisible());
    defaults.store.set(QStringLiteral("CustomSpeechHotkeyModifiers"), 8388608 | 524288);
    EXPECT_TRUE(note->isVisible());

    // An index no preset has leaves the picker with no selection (-1), while the help line falls
    // back to the default's text.
    defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 77);
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_TRUE(help->text().endsWith(QStringLiteral("This is the default.")));
}

TEST_F(GeneralProvidersPageTest, ResultModeKeepsShowLiveTranscriptionInStepAndTheMenuKeyWarningOffersTheDefault) {
    showPage(0, 1);
    auto* modes = find<BoundChoiceGroup>(QStringLiteral("resultMode"), QStringLiteral("resultModePicker"));
    auto* warning = find<QWidget>(QStringLiteral("resultMode"), QStringLiteral("functionKeyWarning"));
    auto* useDefault = find<QPushButton>(QStringLiteral("resultMode"), QStringLiteral("useDefaultShortcut"));
    auto* feedback = find<QLabel>(QStringLiteral("actions"), QStringLiteral("feedbackExplanation"));
    ASSERT_TRUE(modes && warning && useDefault && feedback);
    // Choosing a mode writes both settings together: mode 1 turns ShowLiveTranscription on and
    // mode 0 turns it off. The feedback text in the actions section follows as well.
    modes->choose(1);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("LiveResultMode")), 1);
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("ShowLiveTranscription")));
    EXPECT_TRUE(feedback->text().startsWith(QStringLiteral("Live mode does not paste")));
    modes->choose(0);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("LiveResultMode")), 0);
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("ShowLiveTranscription")));
    EXPECT_FALSE(warning->isVisible());

    // Storing index 4 from outside brings up the warning together with its default button.
    defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 4);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(useDefault->isVisible());
    const int before = countPosted(QStringLiteral("ShortcutChanged"));
    // The button writes preset 3, posts exactly one ShortcutChanged, and hides the warning because
    // the stored index changed.
    useDefault->click();
    EXPECT_EQ(defaults.store.integer(QStringLiteral("SelectedShortcutIndex")), 3);
    EXPECT_EQ(countPosted(QStringLiteral("ShortcutChanged")) - before, 1);
    EXPECT_FALSE(warning->isVisible());

    defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 4);
    // Under mode 2 the warning stays visible but loses its button, and its text changes to explain
    // the duplicate copies.
    modes->choose(2);
    EXPECT_FALSE(useDefault->isVisible());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("resultMode"), QStringLiteral("functionKeyWarningText"))
                    ->text()
                    .endsWith(QStringLiteral("so two copies will appear.")));

    // A stored mode outside the table selects no segment and explains mode 0.
    defaults.store.set(QStringLiteral("LiveResultMode"), 9);
    // checkedValue is empty when no segment matches the stored value.
    EXPECT_FALSE(modes->checkedValue());
}

TEST_F(GeneralProvidersPageTest, IconChoicesStoreAndAnnounce) {
    showPage(0, 1);
    auto* menuIcon = find<QComboBox>(QStringLiteral("menuBarIcon"), QStringLiteral("menuBarIconPicker"));
    ASSERT_TRUE(menuIcon);
    // As with the hotkey picker, activated is emitted by hand because setCurrentIndex does not
    // emit it.
    menuIcon->setCurrentIndex(menuIcon->findData(5));
    emit menuIcon->activated(menuIcon->currentIndex());
    EXPECT_EQ(defaults.store.integer(QStringLiteral("MenuBarIconStyle")), 5);
    // posted starts empty for each test, so this absolute count is just this choice.
    EXPECT_EQ(countPosted(QStringLiteral("MenuBarIconChanged")), 1);

    auto* tile = find<QToolButton>(QStringLiteral("appIcon"), QStringLiteral("appIconTile2"));
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->accessibleName(), QStringLiteral("Use Typewriter app icon"));
    tile->click();
    // Unlike the hotkey picker, a tile click announces even when it changes nothing, so two clicks
    // give two AppIconChanged notifications.
    tile->click();  // the selected tile again still announces
    EXPECT_EQ(defaults.store.integer(QStringLiteral("AppIconStyle")), 2);
    EXPECT_EQ(countPosted(QStringLiteral("AppIconChanged")), 2);
    EXPECT_TRUE(tile->isChecked());
}

TEST_F(GeneralProvidersPageTest, TheVoiceToggleGreetsAndSilences) {
    // The factory is set before the page is built, so a voice created for the first time during
    // this test is a RecordingSynthesizer.
    SpeechSynthesizer::setFactoryForTesting([] { return std::make_unique<RecordingSynthesizer>(); });
    showPage(0, 1);
    auto* toggle = find<BoundToggle>(QStringLiteral("voice"), QStringLiteral("voiceToggle"));
    auto* test = find<QPushButton>(QStringLiteral("voice"), QStringLiteral("testVoice"));
    ASSERT_TRUE(toggle && test);
    // The test button is disabled while the voice is off, which is the stored default here.
    EXPECT_FALSE(test->isEnabled());
    // The event list is static and shared with earlier tests, so it is cleared just before the
    // clicks being checked.
    RecordingSynthesizer::events.clear();
    toggle->click();
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("NimbletVoiceEnabled")));
    EXPECT_TRUE(test->isEnabled());
    toggle->click();
    EXPECT_FALSE(test->isEnabled());
    // The factory is reset before any assertion, so later tests get the normal synthesizer even
    // when a check here fails.
    SpeechSynthesizer::setFactoryForTesting({});
    // The shared voice was made before this test's factory when another test used it first.
    if (!RecordingSynthesizer::events.isEmpty()) {
        EXPECT_TRUE(RecordingSynthesizer::events.contains(
            QStringLiteral("speak:Hello. I am your Bramble Nimblet. I can speak now.")));
        // Turning the voice off must end with stop, after the greeting spoken on the first click.
        EXPECT_EQ(RecordingSynthesizer::events.last(), QStringLiteral("stop"));
    }
}

TEST_F(GeneralProvidersPageTest, ProvidersControlsShowNoChoiceForOutOfRangeValuesAndWriteAtOnce) {
    // Mode 7 is stored before the page is shown, so the picker is first drawn from a value outside
    // its table.
    defaults.store.set(QStringLiteral("TranscriptionMode"), 7);
    showPage(9, 0);
    auto* formatting = find<BoundChoiceGroup>(QStringLiteral("formattingStyle"), QStringLiteral("formattingPicker"));
    auto* cleanup = find<QWidget>(QStringLiteral("formattingStyle"), QStringLiteral("cleanupSwitches"));
    auto* text = find<QLabel>(QStringLiteral("formattingStyle"), QStringLiteral("formattingExplanation"));
    ASSERT_TRUE(formatting && cleanup && text);
    EXPECT_FALSE(formatting->checkedValue());
    // With no segment checked, the explanation still shows a text (the one starting Verbatim
    // mode), and the cleanup switches stay hidden.
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Verbatim mode")));
    EXPECT_FALSE(cleanup->isVisible());
    EXPECT_EQ(defaults.store.integer(QStringLiteral("TranscriptionMode")), 7);  // drawn, not rewritten
    // The first real choice writes at once and shows the cleanup switches that belong to mode 0.
    formatting->choose(0);
    EXPECT_TRUE(cleanup->isVisible());
    EXPECT_EQ(defaults.store.integer(QStringLiteral("TranscriptionMode")), 0);

    auto* phonetic = find<BoundChoiceGroup>(QStringLiteral("phonetic"), QStringLiteral("phoneticPicker"));
    ASSERT_TRUE(phonetic);
    // The phonetic picker starts on the stored default 0.
    EXPECT_EQ(phonetic->checkedValue(), 0);
    phonetic->choose(3);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("PhoneticTranscriptionMode")), 3);

    // Output mode 5 likewise matches no segment, and the note still shows the waveform symbol
    // until a real choice is made.
    defaults.store.set(QStringLiteral("WhisperOutputMode"), 5);
    showPage(9, 4);
    auto* output = page->section(QStringLiteral("localWhisper"))->findChild<BoundChoiceGroup*>(QStringLiteral("whisperOutputPicker"));
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->checkedValue());
    auto* note = page->section(QStringLiteral("localWhisper"))->findChild<QLabel*>(QStringLiteral("whisperOutputNote"));
    EXPECT_EQ(note->property("symbol").toString(), QStringLiteral("waveform"));
    // Choosing output 1 swaps the note's symbol property in place, with no rebuild.
    output->choose(1);
    EXPECT_EQ(note->property("symbol").toString(), QStringLiteral("character.book.closed.fill"));

    showPage(9, 2);
    auto* diarization = find<BoundToggle>(QStringLiteral("metaKey"), QStringLiteral("metaDiarization"));
    ASSERT_TRUE(diarization);
    // The toggle writes MetaDiarizationEnabled as soon as it is clicked.
    diarization->click();
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("MetaDiarizationEnabled")));
}

TEST_F(GeneralProvidersPageTest, TranslationFollowsTheLanguagesAndTheEngine) {
    showPage(9, 0);
    auto* note = find<QWidget>(QStringLiteral("translation"), QStringLiteral("geminiKeyNote"));
    auto* button = find<QPushButton>(QStringLiteral("translation"), QStringLiteral("languagesButton"));
    auto* list = find<QLabel>(QStringLiteral("translation"), QStringLiteral("languagesList"));
    auto* exportNote = find<QLabel>(QStringLiteral("translation"), QStringLiteral("exportNote"));
    ASSERT_TRUE(note && button && list && exportNote);
    // With engine 0 the Gemini key note is hidden, and with engine 1 it is shown. Engine 0 already
    // has its own geminiKey section.
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("No Languages Selected"));
    EXPECT_FALSE(list->isVisible());
    // Language changes made on the view reach the already-built section without showPage, so the
    // section follows the view.
    view->setSelectedLanguages({QStringLiteral("German")});
    // The count is put into the text as it stands, with no singular form: one language reads "1
    // Languages Active".
    EXPECT_EQ(button->text(), QStringLiteral("1 Languages Active"));
    EXPECT_TRUE(list->isVisible());
    // The tooltip always carries the full comma-joined list, whatever the visible text shows.
    EXPECT_EQ(list->toolTip(), QStringLiteral("German"));
    view->setSelectedLanguages({QStringLiteral("German"), QStringLiteral("French")});
    EXPECT_EQ(list->toolTip(), QStringLiteral("German, French"));
    EXPECT_TRUE(exportNote->text().startsWith(QStringLiteral("Text-file export is off.")));
    // The export note also follows the view's setting live.
    view->setExportTranscriptionFiles(true);
    EXPECT_TRUE(exportNote->text().startsWith(QStringLiteral("Text-file export is on.")));
    showPage(9, 1);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("translation"), QStringLiteral("geminiKeyNote"))->isVisible());
}

// The line of chosen languages uses the room it has: cut to the label's width whenever that
// width changes, never to the width it had when the section was built.
TEST_F(GeneralProvidersPageTest, ChosenLanguagesLineIsCutToItsCurrentWidth) {
    // The languages are chosen before the section exists, so its first text is drawn from them.
    view->setSelectedLanguages({QStringLiteral("Urdu"), QStringLiteral("French"), QStringLiteral("Chinese")});
    showPage(9, 0);
    auto* list = find<QLabel>(QStringLiteral("translation"), QStringLiteral("languagesList"));
    ASSERT_TRUE(list);
    const QString three = QStringLiteral("Urdu, French, Chinese");
    // At 700 pixels the three names fit, so they must show uncut. The assert makes sure the test's
    // premise holds on this font.
    ASSERT_GT(list->width(), list->fontMetrics().horizontalAdvance(three));
    EXPECT_EQ(list->text(), three);

    QStringList many;
    for (const char* name : {"Urdu", "French", "Chinese", "German", "Spanish", "Portuguese", "Japanese", "Korean",
                             "Italian", "Dutch", "Swedish", "Norwegian", "Finnish", "Danish", "Polish", "Turkish"})
        many << QLatin1String(name);
    view->setSelectedLanguages(many);
    QCoreApplication::processEvents();
    // The expected text is worked out again from the label's width at each call, so it follows
    // every resize.
    const auto cutToWidth = [&] {
        return list->fontMetrics().elidedText(many.join(QStringLiteral(", ")), Qt::ElideRight, list->width());
    };
    EXPECT_EQ(list->text(), cutToWidth());
    // ElideRight ends a cut text with the horizontal ellipsis character.
    EXPECT_TRUE(list->text().endsWith(QChar(0x2026))) << list->text().toStdString();
    // The shown length is kept so the wider window can be checked to show more characters.
    const qsizetype shown = list->text().size();
    page->resize(1400, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->text(), cutToWidth());
    EXPECT_GT(list->text().size(), shown) << "a wider window shows more";
    page->resize(500, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->text(), cutToWidth());
    // After shrinking, the cut text must still fit within the label's new width.
    EXPECT_LE(list->fontMetrics().horizontalAdvance(list->text()), list->width());
}

}  // namespace
