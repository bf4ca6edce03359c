// The Speech Health page on fake sound-server and settings-tool backends: its rows, the
// word-list export, the support report and the release of the Whisper memory.
#include "HotkeyTestDoubles.h"
#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "engines/local/LocalWhisperClient.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "fakes/MemorySecretStore.h"
#include "fakes/ScriptedKeySynthesizer.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/NotificationCenter.h"
#include "platform/linux/XTestKeySynthesizer.h"
#include "platform/SystemSettingsLinks.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/controls/Appearance.h"
#include "ui/diagnostics/SpeechHealthPreferencesView.h"
#include "ui/diagnostics/SupportReportPreview.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

// Lets the test set the loaded variant directly, and records each release reason instead of
// freeing anything. Clearing the variant on release is what makes the page report "Not loaded".
class LoadedWhisperClient : public LocalWhisperClient {
public:
    void load(const std::optional<QString>& variant) { setLoadedVariant(variant); }
    void releaseModel(const QString& reason) override {
        reasons << reason;
        setLoadedVariant(std::nullopt);
    }
    QStringList reasons;
};

// Only the sound pane has a command, and only while sound is true. open records every pane asked
// for and returns what isAvailable says for it.
class FakeSettingsLinks : public SystemSettingsLinks {
public:
    std::optional<Command> command(Pane pane) const override {
        if (pane == Pane::sound && sound) return Command{QStringLiteral("/usr/bin/pavucontrol"), {}};
        return std::nullopt;
    }
    bool open(Pane pane) override {
        opened << int(pane);
        return isAvailable(pane);
    }
    bool sound = true;
    QList<int> opened;
};

// A store that says where it keeps the keys, as the desktop's does.
class PlacedSecretStore : public MemorySecretStore {
public:
    // Fixed text that the "Password store" row must show word for word.
    QString whereKeysAreKept() override {
        return QStringLiteral("KWallet, because the desktop is KDE Plasma and kwalletd5 is installed");
    }
};

class SpeechHealthPageTest : public ::testing::Test {
protected:
    // The credential store keeps keys in the plain memory store, while the shared SecretStore is
    // the placed one, whose location text the page reads. Of the two devices, the second is a
    // monitor with its last field true. The rows only ever list Desk Microphone.
    void SetUp() override {
        AudioRecorder::setSharedForTesting(&recorder);
        LocalWhisperClient::setSharedForTesting(&whisper);
        HotkeyManager::setSharedForTesting(&hotkeys);
        SystemSettingsLinks::setSharedForTesting(&links);
        CredentialStore::setSharedForTesting(&credentials);
        SecretStore::setSharedForTesting(&placedSecrets);
        devices.list = {{1, QStringLiteral("mic_a"), QStringLiteral("Desk Microphone"), false},
                        {2, QStringLiteral("out.monitor"), QStringLiteral("Monitor of Speakers"), true}};
    }
    // KeySynthesizer is cleared even though SetUp never sets it, because the paste-row test
    // installs synthesizers that live only on its own stack.
    void TearDown() override {
        KeySynthesizer::setSharedForTesting(nullptr);
        CredentialStore::setSharedForTesting(nullptr);
        SecretStore::setSharedForTesting(nullptr);
        SystemSettingsLinks::setSharedForTesting(nullptr);
        HotkeyManager::setSharedForTesting(nullptr);
        LocalWhisperClient::setSharedForTesting(nullptr);
        AudioRecorder::setSharedForTesting(nullptr);
    }
    // System facts arrive after the page is shown, so rows are read only once hasSystemFacts is
    // true. EXPECT is used rather than ASSERT because gtest's ASSERT cannot return from a function
    // that returns a value.
    std::unique_ptr<SpeechHealthPreferencesView> openPage() {
        auto page = std::make_unique<SpeechHealthPreferencesView>();
        page->resize(640, 900);
        page->show();
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return page->hasSystemFacts(); }));
        return page;
    }
    // Matches the exact button text, ellipsis included, and returns nullptr when no button
    // matches, so callers assert before clicking.
    QPushButton* button(QWidget& page, const QString& text) {
        for (QPushButton* b : page.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    ScopedStandardDefaults defaults;
    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    AudioRecorder recorder;
    LoadedWhisperClient whisper;
    FakeGlobalHotkeysState hotkeysState;
    FakeKeyEventMonitorState monitorState;
    HotkeyManager hotkeys{std::make_unique<FakeGlobalHotkeys>(hotkeysState),
                          std::make_unique<FakeKeyEventMonitor>(monitorState)};
    FakeSettingsLinks links;
    MemorySecretStore secrets;
    CredentialStore credentials{&secrets};
    PlacedSecretStore placedSecrets;
};

TEST_F(SpeechHealthPageTest, RowsAndTheirRefresh) {
    defaults.store.set(QStringLiteral("SelectedMicrophoneID"), QStringLiteral("mic_a"));
    // Engine 9 matches no known engine, so the row reads "Unknown engine".
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 9);
    auto page = openPage();
    // No one grants a permission here: the row says whether the sound server answers.
    EXPECT_EQ(page->rowValue(QStringLiteral("Sound server")), QStringLiteral("Answers"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Permission")), QString());
    EXPECT_EQ(page->rowValue(QStringLiteral("Microphones")), QStringLiteral("Desk Microphone"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Selected input")), QStringLiteral("Desk Microphone"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Current activity")), QStringLiteral("Idle"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Measured format")),
              QStringLiteral("Measured when recording or the level meter is on"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Automatic recoveries")), QStringLiteral("0"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Selected engine")), QStringLiteral("Unknown engine"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Local Whisper")), QStringLiteral("No model has been downloaded"));
    EXPECT_EQ(page->rowValue(QStringLiteral("Password store")),
              QStringLiteral("KWallet, because the desktop is KDE Plasma and kwalletd5 is installed"));
    // Screenshots are taken only when VELLICOR_SCREENSHOTS names a folder, once in the light
    // palette and once in the dark one.
    if (const QString shots = qEnvironmentVariable("VELLICOR_SCREENSHOTS"); !shots.isEmpty()) {
        for (bool dark : {false, true}) {
            QApplication::setPalette(dark ? Appearance::darkPalette() : Appearance::lightPalette());
            QApplication::processEvents();
            page->grab().save(QStringLiteral("%1/speech-health-%2.png").arg(shots, dark ? "dark" : "light"));
        }
        // The light palette is put back so later rows and tests are read under the usual palette.
        QApplication::setPalette(Appearance::lightPalette());
    }

    // A stored setting redraws at once; the device list waits for "Refresh Status".
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 1);
    // Engine 1 is shown as PocketSphinx straight away, with no refresh.
    EXPECT_EQ(page->rowValue(QStringLiteral("Selected engine")), QStringLiteral("PocketSphinx Speech Recognizer (Local Offline)"));
    // The cleared list shows only after "Refresh Status", and systemFactsShown marks when the new
    // facts have been drawn.
    devices.list.clear();
    bool shown = false;
    QObject::connect(page.get(), &SpeechHealthPreferencesView::systemFactsShown, page.get(), [&] { shown = true; });
    button(*page, QStringLiteral("Refresh Status"))->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown; }));
    EXPECT_EQ(page->rowValue(QStringLiteral("Microphones")), QStringLiteral("No microphone found"));
    // mic_a is still the stored choice but no longer listed, so the row reports it unavailable
    // rather than empty.
    EXPECT_EQ(page->rowValue(QStringLiteral("Selected input")), QStringLiteral("Selected device is currently unavailable"));
}

TEST_F(SpeechHealthPageTest, SettingsToolsAreOfferedOnlyWhereInstalled) {
    const auto heading = [](QWidget& page) { return page.findChild<QLabel*>(QStringLiteral("desktopSettingsHeading")); };
    links.sound = true;
    auto page = openPage();
    ASSERT_TRUE(button(*page, QStringLiteral("Sound Settings…")));
    EXPECT_TRUE(button(*page, QStringLiteral("Sound Settings…"))->isVisible());
    EXPECT_FALSE(button(*page, QStringLiteral("Keyboard Settings…"))->isVisible());
    ASSERT_TRUE(heading(*page));
    EXPECT_EQ(heading(*page)->text(), QStringLiteral("Desktop Settings"));
    EXPECT_TRUE(heading(*page)->isVisible());
    button(*page, QStringLiteral("Sound Settings…"))->click();
    EXPECT_EQ(links.opened, QList<int>{int(SystemSettingsLinks::Pane::sound)});

    // No settings tool at all: no heading stands over nothing; refreshing stays.
    links.sound = false;
    // Opening a fresh page with no sound tool replaces the earlier one. The heading must hide
    // while the refresh button stays.
    page = openPage();
    EXPECT_FALSE(heading(*page)->isVisible());
    QPushButton* refresh = button(*page, QStringLiteral("Refresh Status"));
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("Read the current sound server, microphone, recognition, memory, and "
                                                 "shortcut status again. This does not change any setting."));
}

TEST_F(SpeechHealthPageTest, ReleaseButtonFollowsTheModelInMemory) {
    auto page = openPage();
    // The button exists from the start but is hidden until a model is in memory.
    QPushButton* release = button(*page, QStringLiteral("Release Whisper Memory Now"));
    ASSERT_TRUE(release);
    EXPECT_FALSE(release->isVisible());
    // The install flag is set for base while the loaded variant is small: the row reports
    // installed and names the variant in memory.
    defaults.store.set(QStringLiteral("WhisperModelInstalled.base"), true);
    whisper.load(QStringLiteral("small"));
    EXPECT_TRUE(release->isVisible());
    EXPECT_EQ(page->rowValue(QStringLiteral("Local Whisper")),
              QStringLiteral("Installed; memory: More Accurate — Small Multilingual"));
    // The click passes the fixed manual reason to releaseModel. Because the override clears the
    // variant, the button hides and the row falls back to "Not loaded".
    release->click();
    EXPECT_EQ(whisper.reasons, QStringList{QStringLiteral("Local Whisper memory was released manually.")});
    EXPECT_FALSE(release->isVisible());
    EXPECT_EQ(page->rowValue(QStringLiteral("Local Whisper")), QStringLiteral("Installed; memory: Not loaded"));
}

TEST_F(SpeechHealthPageTest, VocabularyExportMessages) {
    auto page = openPage();
    // Blank and empty entries count as no terms, so a message is set and no dialog opens.
    defaults.store.set(QStringLiteral("CustomVocabulary"), QStringList{QStringLiteral("  "), QString()});
    page->exportVocabulary();
    EXPECT_EQ(page->vocabularyExportMessage(),
              QStringLiteral("Add at least one term in Audio & Vocabulary before exporting."));
    EXPECT_FALSE(page->vocabularyExportDialog());

    // The file lists alpha before Zeta, one term per line with a trailing newline, so the export
    // sorts without regard to case.
    defaults.store.set(QStringLiteral("CustomVocabulary"), QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha")});
    QTemporaryDir dir;
    page->exportVocabulary();
    QFileDialog* dialog = page->vocabularyExportDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(page->vocabularyExportMessage(),
              QStringLiteral("Add at least one term in Audio & Vocabulary before exporting."))
        << "the earlier message stays while the dialog is open";
    // What the dialog reports when the user confirms a file.
    emit dialog->fileSelected(dir.filePath(QStringLiteral("words.txt")));
    dialog->close();
    EXPECT_EQ(page->vocabularyExportMessage(), QStringLiteral("Exported 2 terms."));
    QFile file(dir.filePath(QStringLiteral("words.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("alpha\nZeta\n"));

    page->exportVocabulary();
    ASSERT_TRUE(page->vocabularyExportDialog());
    // Rejecting the dialog must leave the last export message in place.
    page->vocabularyExportDialog()->reject();
    EXPECT_EQ(page->vocabularyExportMessage(), QStringLiteral("Exported 2 terms.")) << "cancelling leaves it";
}

// Each round stores a different term count (1, then 2). A report built once and reused would fail
// the second round's count check.
TEST_F(SpeechHealthPageTest, EachReportIsBuiltAfresh) {
    auto page = openPage();
    QString first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bool shown = false;
        auto connection = QObject::connect(page.get(), &SpeechHealthPreferencesView::supportReportShown, page.get(),
                                           [&] { shown = true; });
        defaults.store.set(QStringLiteral("CustomVocabulary"), QStringList(round + 1, QStringLiteral("term")));
        button(*page, QStringLiteral("Generate Support Report…"))->click();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown; }));
        // The lambda captures this round's shown, which dies at the end of the round, so the
        // connection is dropped before then.
        QObject::disconnect(connection);
        SupportReportPreview* preview = page->supportReportPreview();
        ASSERT_TRUE(preview);
        EXPECT_TRUE(preview->isVisible());
        EXPECT_FALSE(preview->copied());
        EXPECT_FALSE(preview->saveMessage().has_value());
        EXPECT_TRUE(preview->report().contains(QStringLiteral("Vocabulary entry count: %1\n").arg(round + 1)));
        // The preview's editor must show exactly the report text it holds.
        EXPECT_EQ(preview->findChild<QPlainTextEdit*>()->toPlainText(), preview->report());
        // Accepting closes this preview, so the next round gets a new one.
        preview->accept();
    }
}
}  // namespace

// A format is shown only as measured from a sound server that answers: not one measured
// before the server stopped answering, nor after a start that failed for want of it.
TEST_F(SpeechHealthPageTest, NoMeasuredFormatIsShownWhileTheSoundServerDoesNotAnswer) {
    const QString unmeasured = QStringLiteral("Measured when recording or the level meter is on");
    engines.next.inputFormat = {48000, 2};
    auto page = openPage();
    const auto format = [&] { return page->rowValue(QStringLiteral("Measured format")); };
    recorder.startMonitoring(std::nullopt);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder.isMonitoring(); }));
    EXPECT_EQ(format(), QStringLiteral("48000 Hz · 2 channels"));
    recorder.stopMonitoring();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !recorder.isMonitoring(); }));

    // The server goes away: the page learns it at its next look.
    devices.setSources({});
    // The next engine the recorder asks for has no input, so the meter started later fails.
    engines.next.hasInput = false;
    bool shown = false;
    QObject::connect(page.get(), &SpeechHealthPreferencesView::systemFactsShown, page.get(), [&] { shown = true; });
    button(*page, QStringLiteral("Refresh Status"))->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown; }));
    EXPECT_EQ(page->rowValue(QStringLiteral("Sound server")), QStringLiteral("Does not answer"));
    EXPECT_EQ(format(), unmeasured);

    // A meter that cannot start leaves no format behind, whatever the page last read.
    devices.setSources({{1, QStringLiteral("mic_a"), QStringLiteral("Desk Microphone"), false}});
    shown = false;
    button(*page, QStringLiteral("Refresh Status"))->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown; }));
    recorder.startMonitoring(std::nullopt);
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return recorder.lastStatusMessage() == QStringLiteral("Could not start the microphone level meter."); }));
    EXPECT_EQ(format(), unmeasured);
    // The failed start also leaves the recorder with no active sample rate.
    EXPECT_FALSE(recorder.activeSampleRate().has_value());
}

// The paste row names the way this session's keystroke really takes, asked of the key
// synthesizer, whatever the hotkey's key monitor can do (none exists on Wayland): XTest on
// the harness's X server, nothing where no X server answers, and the desktop portal's consent
// as the desktop answers, redrawn without "Refresh Status".
TEST_F(SpeechHealthPageTest, ThePasteRowNamesTheKeystrokesOwnRoute) {
    const auto pasteRow = [](SpeechHealthPreferencesView& page) {
        return page.rowValue(QStringLiteral("Paste keystroke")).toStdString();
    };
    // The key monitor is made unavailable and untrusted, so the row has to come from the
    // synthesizer alone.
    monitorState.available = false;
    monitorState.trusted = false;
    // The XTest check runs only where the harness reports a DISPLAY service.
    if (TestEnvironment::hasService("DISPLAY")) {
        XTestKeySynthesizer xtest;
        // xtest lives only inside this block; the shared pointer is replaced before the next page
        // opens.
        KeySynthesizer::setSharedForTesting(&xtest);
        EXPECT_EQ(pasteRow(*openPage()), "Ready: sent through the X server's XTest keyboard");
    }
    // The test expects no X server to answer on this display, so the row must report pasting
    // unavailable.
    XTestKeySynthesizer nowhere(QByteArrayLiteral(":65000"));
    KeySynthesizer::setSharedForTesting(&nowhere);
    EXPECT_EQ(pasteRow(*openPage()), "Not available in this session: finished text is saved to History without a paste");

    ScriptedKeySynthesizer portal;
    portal.scriptedRoute = PasteKeyRoute::portalNotAsked;
    KeySynthesizer::setSharedForTesting(&portal);
    auto page = openPage();
    const struct {
        PasteKeyRoute route;
        QString text;
    } answers[] = {
        {PasteKeyRoute::portalAsking, QStringLiteral("Waiting for the desktop to allow keystrokes")},
        {PasteKeyRoute::portalRefused,
         QStringLiteral("Refused by the desktop: finished text is saved to History without a paste; the desktop is "
                        "asked again when the next dictation starts")},
        {PasteKeyRoute::portalGranted,
         QStringLiteral("Ready: the desktop allows keystrokes through its remote-desktop portal")},
        {PasteKeyRoute::virtualKeyboard, QStringLiteral("Ready: sent through the compositor's virtual keyboard")},
    };
    // Before any answer the scripted route is portalNotAsked, and the row says the desktop is
    // asked at the next pasting dictation.
    EXPECT_EQ(pasteRow(*page), "Not yet allowed: the desktop is asked when the next dictation that pastes starts");
    for (const auto& answer : answers) {
        portal.scriptedRoute = answer.route;
        // Posting the route-changed notification makes the open page read the route again without
        // "Refresh Status".
        NotificationCenter::defaultCenter().post(QString::fromLatin1(KeySynthesizer::routeChangedNotification));
        EXPECT_EQ(pasteRow(*page), answer.text.toStdString());
    }
}
