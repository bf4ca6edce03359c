// The hints beside a hotkey whose keys another program or desktop shortcut holds say what
// holds for that state: General's help line promises no paste above the refusal, Speech
// Health ticks no "less likely to collide", the Test Window does not advise the held keys,
// and with Menu chosen afterwards General offers no one-click way to them. On X11 (the grab
// refused) and on KDE Plasma (no key given, another shortcut holds it), each beside the same
// session with the keys free.
#include "HotkeyTestDoubles.h"
#include "app/SpeechHotkeyRegistration.h"
#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "engines/local/LocalWhisperClient.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "fakes/MemorySecretStore.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/SystemSettingsLinks.h"
#include "platform/linux/DesktopGlobalHotkeys.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/diagnostics/SpeechHealthPreferencesView.h"
#include "ui/diagnostics/TestWindowHotkeySection.h"
#include "ui/preferences/GeneralSections.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
using State = GlobalHotkeys::DesktopBinding::State;

class NoSettingsLinks : public SystemSettingsLinks {
public:
    std::optional<Command> command(Pane) const override { return std::nullopt; }
    bool open(Pane) override { return false; }
};

class HeldKeyHintsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioRecorder::setSharedForTesting(&recorder);
        LocalWhisperClient::setSharedForTesting(&whisper);
        SystemSettingsLinks::setSharedForTesting(&links);
        CredentialStore::setSharedForTesting(&credentials);
    }
    void TearDown() override {
        HotkeyManager::setSharedForTesting(nullptr);
        CredentialStore::setSharedForTesting(nullptr);
        SystemSettingsLinks::setSharedForTesting(nullptr);
        LocalWhisperClient::setSharedForTesting(nullptr);
        AudioRecorder::setSharedForTesting(nullptr);
    }

    ScopedStandardDefaults defaults;
    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    AudioRecorder recorder;
    LocalWhisperClient whisper;
    NoSettingsLinks links;
    MemorySecretStore secrets;
    CredentialStore credentials{&secrets};
};

QLabel* named(QWidget* in, const char* name) {
    auto* label = in->findChild<QLabel*>(QLatin1String(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
}

TEST_F(HeldKeyHintsTest, EachHintSaysWhatHoldsBesideAHeldKey) {
    const QString plasmaHeld = DesktopGlobalHotkeys::keyNotGiven(
        QStringLiteral("Ctrl+Alt+Space"),
        DesktopGlobalHotkeys::holderName(QStringLiteral("Another program's shortcut"), QStringLiteral("otherprogram")));
    const struct {
        const char* name;
        bool grabs;  // X11: the application grabs the keys; otherwise KDE Plasma binds them
        bool held;
    } sessions[] = {
        {"x11-free", true, false},
        {"x11-held", true, true},
        {"plasma-free", false, false},
        {"plasma-held", false, true},
    };
    const QString shots = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.name);
        defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 3);  // Ctrl+Alt+Space
        FakeGlobalHotkeysState grabs;
        grabs.registerStatus = session.held ? 10 : 0;  // BadAccess: another client grabbed it
        FakeKeyEventMonitorState monitor;
        GlobalHotkeys::DesktopBinding answer =
            session.held ? GlobalHotkeys::DesktopBinding{State::failed, {}, plasmaHeld, {}, {}, {}}
                         : GlobalHotkeys::DesktopBinding{State::bound, QStringLiteral("Ctrl+Alt+Space"), {}, {}, {}, {}};
        int asked = 0;
        std::unique_ptr<GlobalHotkeys> backend;
        if (session.grabs) backend = std::make_unique<FakeGlobalHotkeys>(grabs);
        else backend = std::make_unique<ScriptedDesktopHotkeys>(answer, asked);
        HotkeyManager manager(std::move(backend), std::make_unique<FakeKeyEventMonitor>(monitor));
        HotkeyManager::setSharedForTesting(&manager);
        const auto registerChosen = [&] {
            registerSpeechHotkey(manager, defaults.store);
            if (!session.grabs) manager.askDesktopAgain();
        };

        auto generalPage = std::make_unique<QWidget>();
        QWidget& general = *generalPage;
        auto* column = new QVBoxLayout(&general);
        column->addWidget(GeneralSections::hotkeySection());
        column->addWidget(GeneralSections::resultModeSection());
        general.setFixedWidth(560);
        auto* testWindow = new TestWindowHotkeySection;
        auto* speechHealth = new SpeechHealthPreferencesView;
        std::unique_ptr<QWidget> pages[] = {std::move(generalPage), std::unique_ptr<QWidget>(testWindow),
                                            std::unique_ptr<QWidget>(speechHealth)};
        testWindow->setFixedWidth(560);
        speechHealth->resize(640, 900);
        for (auto& page : pages) page->show();
        registerChosen();

        // General: no paste promised above the refusal.
        QLabel* help = named(&general, "hotkeyHelp");
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->isVisible(), !session.held) << help->text().toStdString();
        // Speech Health: no tick beside a held key.
        QLabel* verdict = named(speechHealth, "shortcutVerdict");
        auto* verdictSymbol = speechHealth->findChild<SymbolView*>(QStringLiteral("shortcutVerdictSymbol"));
        ASSERT_TRUE(verdict && verdictSymbol);
        if (session.held) {
            EXPECT_EQ(verdict->text().toStdString(), "Another program or shortcut holds these keys, so they do not reach "
                                                     "The Vellicor. Free them in that program or the desktop's shortcut "
                                                     "settings, or choose a different hotkey.");
            EXPECT_EQ(verdictSymbol->symbol().toStdString(), "exclamationmark.triangle");
        } else {
            EXPECT_TRUE(verdict->text().startsWith(QStringLiteral("This multi-key shortcut is less likely to collide")))
                << verdict->text().toStdString();
            EXPECT_EQ(verdictSymbol->symbol().toStdString(), "checkmark.circle");
        }
        // Test Window: no gesture to follow and no advice to take the held keys.
        EXPECT_EQ(testWindow->showsGesture(), !session.held) << testWindow->gestureText().toStdString();
        EXPECT_EQ(testWindow->adviceText().contains(QStringLiteral("try Ctrl + Alt + Space")), !session.held)
            << testWindow->adviceText().toStdString();
        if (session.held) {
            EXPECT_EQ(testWindow->adviceText().toStdString(),
                      "Registration alone does not prove a shortcut is free. If no event appears, the system or another "
                      "app may intercept it; try another combination. Normal dictation pastes into other apps only after "
                      "you end this test.");
        }
        const auto save = [&](const QString& state) {
            if (shots.isEmpty() || !QDir().mkpath(shots)) return;
            for (bool dark : {false, true}) {
                QApplication::setPalette(dark ? Appearance::darkPalette() : Appearance::lightPalette());
                QCoreApplication::processEvents();
                general.adjustSize();  // the whole column, as the page's scroll area shows it
                testWindow->adjustSize();
                const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
                general.grab().save(QStringLiteral("%1/held-%2-%3-general-%4.png").arg(shots, session.name, state, look));
                testWindow->grab().save(QStringLiteral("%1/held-%2-%3-test-window-%4.png").arg(shots, session.name, state, look));
                speechHealth->grab().save(QStringLiteral("%1/held-%2-%3-speech-health-%4.png").arg(shots, session.name, state, look));
            }
            QApplication::setPalette(Appearance::lightPalette());
        };
        save(QStringLiteral("default"));

        // Menu held to talk, chosen afterwards: the one-click way back to Ctrl+Alt+Space is
        // offered only where nothing holds those keys.
        answer = {State::bound, QStringLiteral("Menu"), {}, {}, {}, {}};
        defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 4);
        registerChosen();
        ASSERT_TRUE(manager.registrationSucceeded()) << manager.registrationMessage().toStdString();
        auto* useDefault = general.findChild<QPushButton*>(QStringLiteral("useDefaultShortcut"));
        QLabel* warning = named(&general, "functionKeyWarningText");
        ASSERT_TRUE(useDefault && warning);
        EXPECT_TRUE(warning->isVisible());
        EXPECT_EQ(useDefault->isVisible(), !session.held) << "the one-click button";
        EXPECT_EQ(warning->text().contains(QStringLiteral("Use Ctrl–Alt–Space below")), !session.held)
            << warning->text().toStdString();
        if (session.held) {
            EXPECT_TRUE(warning->text().endsWith(QStringLiteral("Ctrl–Alt–Space cannot stand in: another program or "
                                                                "shortcut holds it.")))
                << warning->text().toStdString();
        }
        EXPECT_EQ(testWindow->adviceText().contains(QStringLiteral("try Ctrl + Alt + Space")), !session.held)
            << testWindow->adviceText().toStdString();
        // Speech Health: Menu is bound, so nothing holds its keys; Ctrl-Alt-Space is advised
        // only where nothing holds it.
        EXPECT_FALSE(verdict->text().contains(QStringLiteral("holds these keys"))) << verdict->text().toStdString();
        EXPECT_TRUE(verdict->text().startsWith(QStringLiteral("Hold-Menu may collide with desktop shortcuts")))
            << verdict->text().toStdString();
        EXPECT_EQ(verdict->text().contains(QStringLiteral("use Ctrl-Alt-Space")), !session.held) << verdict->text().toStdString();
        EXPECT_EQ(verdict->text().endsWith(QStringLiteral("Ctrl-Alt-Space cannot stand in: another program or shortcut holds it.")),
                  session.held)
            << verdict->text().toStdString();
        save(QStringLiteral("menu"));
        for (auto& page : pages) page.reset();  // before the manager they watch goes
        HotkeyManager::setSharedForTesting(nullptr);
    }
}

// Only KDE Plasma's "another shortcut holds" counts as held: a key the user cleared in its
// settings, or a service that failed, is no reason to drop the advice of Ctrl+Alt+Space.
TEST_F(HeldKeyHintsTest, OnlyAKeyAnotherShortcutHoldsCountsAsHeld) {
    const QString cleared = DesktopGlobalHotkeys::keyNotGiven(QString());
    for (const QString& detail : {cleared, QStringLiteral("its portal did not answer in time.")}) {
        SCOPED_TRACE(detail.toStdString());
        defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 3);
        GlobalHotkeys::DesktopBinding answer{State::failed, {}, detail, {}, {}, {}};
        int asked = 0;
        FakeKeyEventMonitorState monitor;
        HotkeyManager manager(std::make_unique<ScriptedDesktopHotkeys>(answer, asked),
                              std::make_unique<FakeKeyEventMonitor>(monitor));
        HotkeyManager::setSharedForTesting(&manager);
        auto testWindow = std::make_unique<TestWindowHotkeySection>();
        registerSpeechHotkey(manager, defaults.store);
        manager.askDesktopAgain();
        EXPECT_FALSE(manager.registrationSucceeded());
        EXPECT_TRUE(testWindow->adviceText().contains(QStringLiteral("try Ctrl + Alt + Space")));
        testWindow.reset();
        HotkeyManager::setSharedForTesting(nullptr);
    }
}

}  // namespace
