// What the hotkey settings and the Test Window show where the desktop owns the keys: the
// keys it bound in place of the preset's, the commands to bind, the way to ask again, the
// reason a gesture is unavailable. On a desktop backend whose answers the test chooses.
#include "HotkeyTestDoubles.h"

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "app/SpeechHotkeyRegistration.h"
#include "platform/Defaults.h"
#include "platform/linux/DesktopGlobalHotkeys.h"
#include "platform/linux/DesktopHotkeyNames.h"
#include "support/ScopedDefaults.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/diagnostics/TestWindowHotkeySection.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/hotkeys/DesktopHotkeyPanel.h"
#include "ui/preferences/GeneralSections.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {
using State = GlobalHotkeys::DesktopBinding::State;

// The General page's hotkey section in the light or dark look, laid out at the page's width.
std::unique_ptr<QWidget> shownHotkeySection(bool dark) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(dark ? Appearance::darkPalette() : Appearance::lightPalette());
    std::unique_ptr<QWidget> section(GeneralSections::hotkeySection());
    section->setFixedWidth(520);
    section->adjustSize();
    section->show();
    return section;
}

// What the desktop backend reports on sway where a portal's shortcut session failed.
GlobalHotkeys::DesktopBinding portalFailedOnSway(const GlobalHotkeys::DesktopRequest& request) {
    const QByteArray sway = qgetenv("SWAYSOCK");
    qputenv("SWAYSOCK", "/run/user/0/sway-ipc.sock");
    GlobalHotkeys::DesktopBinding binding =
        DesktopGlobalHotkeys::unbound(request, QStringLiteral("/usr/local/bin/vellicor"), State::failed,
                                      QStringLiteral("the desktop did not open a shortcut session."));
    if (sway.isNull()) qunsetenv("SWAYSOCK");
    else qputenv("SWAYSOCK", sway);
    return binding;
}

class DesktopHotkeyViews : public ::testing::Test {
protected:
    void SetUp() override {
        monitor.available = false;
        manager = std::make_unique<HotkeyManager>(std::make_unique<ScriptedDesktopHotkeys>(answer, asked),
                                                  std::make_unique<FakeKeyEventMonitor>(monitor), &clock);
        HotkeyManager::setSharedForTesting(manager.get());
    }
    void TearDown() override { HotkeyManager::setSharedForTesting(nullptr); }

    ScopedStandardDefaults defaults;
    ManualGestureClock clock;
    GlobalHotkeys::DesktopBinding answer;
    int asked = 0;
    FakeKeyEventMonitorState monitor;
    std::unique_ptr<HotkeyManager> manager;
};

TEST_F(DesktopHotkeyViews, TheKeysTheDesktopBoundReplaceThePresetsInEveryLine) {
    answer = {State::bound, QStringLiteral("Super+D"), {}, {}, {}, {}};
    DesktopHotkeyPanel panel;
    manager->registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
    EXPECT_FALSE(panel.isHidden());
    EXPECT_EQ(panel.statusText(), QStringLiteral("The desktop bound the hotkey to Super+D. Press it to verify that an event arrives."));
    EXPECT_FALSE(panel.offersAskAgain());
    EXPECT_TRUE(panel.commandText().isEmpty());

    const SpeechHotkeyOption& preset = SpeechHotkeyOption::option(3);
    EXPECT_TRUE(speechHotkeyHelpLine(preset, manager->assignedTrigger())
                    .startsWith(QStringLiteral("Press Super+D → release → talk → press Super+D again → text is pasted.")));
    TestWindowHotkeySection section;
    EXPECT_TRUE(section.gestureText().startsWith(QStringLiteral("Press Super+D → release → talk → press Super+D again")))
        << section.gestureText().toStdString();
    EXPECT_EQ(SpeechHotkeyOption::stepsWithKeys(4, QStringLiteral("Menu")),
              QStringLiteral("Hold Menu → talk while holding → release Menu"));
}

// Where the application grabs the key itself (X11) the panel stays out of the way.
TEST(DesktopHotkeyPanel, IsHiddenWhereTheApplicationGrabsTheKey) {
    FakeGlobalHotkeysState grabs;
    FakeKeyEventMonitorState monitor;
    HotkeyManager manager(std::make_unique<FakeGlobalHotkeys>(grabs), std::make_unique<FakeKeyEventMonitor>(monitor));
    HotkeyManager::setSharedForTesting(&manager);
    manager.registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
    DesktopHotkeyPanel panel;
    EXPECT_TRUE(panel.isHidden());
    HotkeyManager::setSharedForTesting(nullptr);
}

// Where the application grabs the key itself (X11) and another program holds the combination,
// General shows it as a key the desktop did not give: the reason in orange, with "choose a
// different hotkey", and no desktop commands or asking again. Light and dark (saved as
// pictures when VELLICOR_SCREENSHOTS names a folder); a free combination hides it again.
TEST(DesktopHotkeyPanel, OnX11ACombinationAnotherProgramHoldsIsShownInOrangeInBothLooks) {
    ScopedStandardDefaults defaults;
    defaults.store.set(QStringLiteral("SelectedShortcutIndex"), 3);  // Ctrl+Alt+Space
    FakeGlobalHotkeysState grabs;
    grabs.registerStatus = 10;  // BadAccess: another client grabbed it
    FakeKeyEventMonitorState monitor;
    HotkeyManager manager(std::make_unique<FakeGlobalHotkeys>(grabs), std::make_unique<FakeKeyEventMonitor>(monitor));
    HotkeyManager::setSharedForTesting(&manager);
    manager.registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        std::unique_ptr<QWidget> section = shownHotkeySection(dark);
        auto* status = section->findChild<PreferencesStyle::ToneLabel*>(QStringLiteral("desktopHotkeyStatus"));
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->tone(), PreferencesStyle::NamedColor::Orange);
        EXPECT_EQ(status->text(),
                  QStringLiteral("The system rejected this combination (error 10). Another app or system shortcut may "
                                 "own it. Choose a different hotkey."));
        EXPECT_LE(status->mapTo(section.get(), status->rect().bottomRight()).x(), section->width());
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        EXPECT_FALSE(section->findChild<QWidget*>(QStringLiteral("askDesktopAgain"))->isVisible());
        EXPECT_FALSE(section->findChild<QWidget*>(QStringLiteral("desktopHotkeyCommands"))->isVisible());
        if (!folder.isEmpty())
            section->grab().save(
                QStringLiteral("%1/hotkey-section-x11-combination-held-%2.png").arg(folder, dark ? "dark" : "light"));
    }
    grabs.registerStatus = 0;
    manager.registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
    DesktopHotkeyPanel panel;
    EXPECT_TRUE(panel.isHidden()) << "a combination grabbed shows nothing";
    HotkeyManager::setSharedForTesting(nullptr);
}

TEST_F(DesktopHotkeyViews, ARefusalOffersToAskAgainAndOnlyThatAsks) {
    answer = {State::refused, {}, {}, {}, {}, {}};
    DesktopHotkeyPanel panel;
    manager->registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
    EXPECT_TRUE(panel.offersAskAgain());
    EXPECT_EQ(asked, 1);
    // The next start of the application does not ask for the refused hotkey.
    manager->registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
    EXPECT_EQ(asked, 1);
    answer = {State::bound, QStringLiteral("Ctrl+Alt+Space"), {}, {}, {}, {}};
    manager->askDesktopAgain();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(panel.offersAskAgain());
    EXPECT_TRUE(manager->registrationSucceeded());
}

// Where the desktop bound nothing, the command is the way forward beside asking again, and
// the help line names no keys that would do nothing.
TEST_F(DesktopHotkeyViews, WhereTheDesktopBoundNothingTheCommandStandsBesideAskingAgain) {
    Defaults::standard().set(QStringLiteral("SelectedShortcutIndex"), 3);
    for (State state : {State::refused, State::failed}) {
        SCOPED_TRACE(int(state));
        answer = {state, {}, QStringLiteral("its portal did not answer in time."),
                  {QStringLiteral("/usr/bin/vellicor hotkey toggle")}, {}, {}};
        std::unique_ptr<QWidget> section(GeneralSections::hotkeySection());
        auto* panel = section->findChild<DesktopHotkeyPanel*>();
        auto* help = section->findChild<QLabel*>(QStringLiteral("hotkeyHelp"));
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(help, nullptr);
        manager->registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
        manager->askDesktopAgain();
        EXPECT_TRUE(panel->offersAskAgain());
        EXPECT_EQ(panel->commandText(), QStringLiteral("/usr/bin/vellicor hotkey toggle"));
        EXPECT_TRUE(help->text().startsWith(
            QStringLiteral("Press the hotkey → release → talk → press the hotkey again → text is pasted.")))
            << help->text().toStdString();
        EXPECT_FALSE(help->text().contains(QStringLiteral("Ctrl")));
    }
    // Once bound, the keys the desktop bound are named again.
    answer = {State::bound, QStringLiteral("Ctrl+Alt+Space"), {}, {}, {}, {}};
    std::unique_ptr<QWidget> section(GeneralSections::hotkeySection());
    manager->askDesktopAgain();
    EXPECT_TRUE(section->findChild<QLabel*>(QStringLiteral("hotkeyHelp"))->text().startsWith(QStringLiteral("Press Ctrl+Alt+Space")));
    EXPECT_TRUE(section->findChild<DesktopHotkeyPanel*>()->commandText().isEmpty());
}

TEST_F(DesktopHotkeyViews, WithoutAShortcutServiceTheCommandsAndSwayLinesAreShownAsText) {
    answer = {State::byCommand, {}, {}, {QStringLiteral("/usr/bin/vellicor hotkey press"), QStringLiteral("/usr/bin/vellicor hotkey release")},
              {QStringLiteral("bindsym --no-repeat Control_L exec /usr/bin/vellicor hotkey press"),
               QStringLiteral("bindsym --release Control_L exec /usr/bin/vellicor hotkey release")},
              QStringLiteral("~/.config/sway/config")};
    DesktopHotkeyPanel panel;
    manager->registerModifierShortcut(ModifierFlag::control, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
    EXPECT_EQ(panel.commandText(), QStringLiteral("On press:   /usr/bin/vellicor hotkey press\nOn release: /usr/bin/vellicor hotkey release"));
    EXPECT_EQ(panel.configurationText(), answer.configurationLines.join(u'\n'));
    EXPECT_TRUE(panel.statusText().contains(QStringLiteral("\u201c/usr/bin/vellicor hotkey press\u201d when pressed")));
    EXPECT_FALSE(manager->registrationSucceeded());
    ASSERT_EQ(manager->receiveCommand(HotkeyManager::Command::press, qint64(clock.uptime() * 1e9)),
              HotkeyManager::CommandResult::accepted);
    EXPECT_TRUE(manager->registrationSucceeded()) << "a command arrived";
}

// The hotkey section of the General page, light and dark, with the commands of sway in it,
// and where the desktop bound nothing, with the command beside "Ask the Desktop Again": every
// line inside the section (saved as pictures when VELLICOR_SCREENSHOTS names a folder).
TEST_F(DesktopHotkeyViews, TheHotkeySectionHoldsTheCommandsInBothLooks) {
    struct Case {
        const char* name;
        GlobalHotkeys::DesktopBinding answer;
        std::vector<const char*> shown;
    };
    GlobalHotkeys::DesktopRequest menuHold;
    menuHold.gesture = GlobalHotkeys::DesktopRequest::Gesture::hold;
    menuHold.modifierFlags = ModifierFlag::function;
    const std::vector<Case> cases = {
        // The double tap's binding carries a note on how to bind it, which must fit as well.
        {"sway",
         {State::byCommand,
          {},
          QStringLiteral("Bind it to the release of Alt, run only when Alt was tapped alone (no other key between "
                         "its press and its release), so that shortcuts such as Alt+Tab never run it."),
          {QStringLiteral("/usr/local/bin/vellicor hotkey tap")},
          {QStringLiteral("bindsym --release Alt_L exec /usr/local/bin/vellicor hotkey tap")},
          QStringLiteral("~/.config/sway/config")},
         {"desktopHotkeyConfiguration", "desktopHotkeyCommandNote"}},
        // Menu held to talk: two commands, and the note on a release the desktop does not run.
        {"sway-hold",
         {State::byCommand,
          {},
          DesktopHotkeyNames::commandBindingNote(menuHold),
          DesktopHotkeyNames::commands(menuHold, QStringLiteral("/usr/local/bin/vellicor")),
          DesktopHotkeyNames::swayBindingLines(menuHold, QStringLiteral("/usr/local/bin/vellicor")),
          QStringLiteral("~/.config/sway/config")},
         {"desktopHotkeyCommands", "desktopHotkeyConfiguration", "desktopHotkeyCommandNote"}},
        {"failed",
         {State::failed,
          {},
          QStringLiteral("its portal did not answer in time."),
          {QStringLiteral("/usr/local/bin/vellicor hotkey toggle")},
          {},
          {}},
         {"desktopHotkeyStatus", "desktopHotkeyCommands"}},
        // KDE Plasma gave the default hotkey no key (another shortcut holds it): the reason
        // with the holder as Plasma names it, how to free it, and the command for a key
        // binding of one's own.
        {"plasma-key-held",
         {State::failed,
          {},
          DesktopGlobalHotkeys::keyNotGiven(
              QStringLiteral("Ctrl+Alt+Space"),
              DesktopGlobalHotkeys::holderName(QStringLiteral("Another program's shortcut"), QStringLiteral("otherprogram"))),
          {QStringLiteral("/usr/local/bin/vellicor hotkey toggle")},
          {},
          {}},
         {"desktopHotkeyStatus", "desktopHotkeyCommands"}},
        // On sway, where the portal of another desktop installed beside it bound nothing, as
        // the desktop backend reports it: sway's lines with their note are the way the hotkey
        // works, not a failure.
        {"failed-on-sway",
         portalFailedOnSway(menuHold),
         {"desktopHotkeyCommands", "desktopHotkeyConfiguration", "desktopHotkeyCommandNote"}},
    };
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (const Case& shape : cases) {
        answer = shape.answer;
        if (shape.answer.state == State::byCommand)
            manager->registerModifierShortcut(shape.answer.commands.size() > 1 ? ModifierFlag::function : ModifierFlag::option,
                                              shape.answer.commands.size() > 1
                                                  ? HotkeyManager::ModifierShortcutBehavior::holdToTalk
                                                  : HotkeyManager::ModifierShortcutBehavior::doubleTap);
        else
            manager->registerCarbonHotKey(49, CarbonModifier::control | CarbonModifier::option);
        manager->askDesktopAgain();
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (dark ? " dark" : " light"));
            std::unique_ptr<QWidget> section = shownHotkeySection(dark);
            for (const char* name : shape.shown) {
                auto* lines = section->findChild<QLabel*>(QLatin1String(name));
                ASSERT_NE(lines, nullptr) << name;
                EXPECT_TRUE(lines->isVisible()) << name;
                EXPECT_LE(lines->mapTo(section.get(), lines->rect().bottomRight()).x(), section->width()) << name;
                EXPECT_GE(lines->height(), lines->heightForWidth(lines->width())) << name;
            }
            auto* askAgain = section->findChild<QWidget*>(QStringLiteral("askDesktopAgain"));
            ASSERT_NE(askAgain, nullptr);
            EXPECT_EQ(askAgain->isVisible(), shape.answer.state == State::failed);
            // Orange only where nothing runs the hotkey.
            auto* status = section->findChild<PreferencesStyle::ToneLabel*>(QStringLiteral("desktopHotkeyStatus"));
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(status->tone() == PreferencesStyle::NamedColor::Orange, shape.answer.state == State::failed);
            if (askAgain->isVisible()) {
                EXPECT_LE(askAgain->mapTo(section.get(), askAgain->rect().bottomRight()).x(), section->width());
            }
            if (!folder.isEmpty())
                section->grab().save(
                    QStringLiteral("%1/hotkey-section-%2-%3.png").arg(folder, QLatin1String(shape.name), dark ? "dark" : "light"));
        }
    }
}

TEST_F(DesktopHotkeyViews, AnUnavailableGestureSaysWhy) {
    answer = {State::unavailable, {}, QStringLiteral("A modifier held alone cannot be bound here."), {}, {}, {}};
    DesktopHotkeyPanel panel;
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
    EXPECT_EQ(panel.statusText(), QStringLiteral("A modifier held alone cannot be bound here."));
    EXPECT_FALSE(panel.offersAskAgain());
    EXPECT_FALSE(manager->registrationSucceeded());
}


// The preset list and the lines under it, as they are in each kind of session: what cannot
// work there is unavailable in the list itself with the reason, and for the chosen preset
// the help line and small print say only what works (where it cannot work, the panel says
// why). Light and dark, the section and the open list saved as pictures when
// VELLICOR_SCREENSHOTS names a folder.
TEST(HotkeyPresetList, ShowsWhatCannotWorkInThisSessionInBothLooks) {
    using Request = GlobalHotkeys::DesktopRequest;
    struct Case {
        const char* name;
        bool grabs;         // X11: the application takes the keys
        bool keyMonitor;    // X11: XInput2 present
        // Where the desktop owns the keys: its reason for a gesture it cannot bind, and its
        // answer to the others.
        std::function<std::optional<QString>(const Request&)> whyNot;
        GlobalHotkeys::DesktopBinding answer;
        int chosen;
        std::vector<int> unavailable;
        const char* reasonPart;   // in the tooltip of each unavailable row
        const char* noteContains; // the small print, where it shows
    };
    auto portalWhyNot = [](const Request& request) -> std::optional<QString> {
        QString whyNot;
        if (DesktopHotkeyNames::freedesktopTrigger(request, &whyNot)) return std::nullopt;
        return whyNot;
    };
    const GlobalHotkeys::DesktopBinding menuBound{State::bound, QStringLiteral("Menu"), {}, {}, {}, {}};
    const GlobalHotkeys::DesktopBinding tapByCommand{
        State::byCommand, {}, {}, {QStringLiteral("/usr/bin/vellicor hotkey tap")},
        {QStringLiteral("bindsym --release Alt_L exec /usr/bin/vellicor hotkey tap")}, QStringLiteral("~/.config/sway/config")};
    const std::vector<Case> cases = {
        {"x11", true, true, {}, {}, 5, {}, "", "X11 session"},
        {"x11-without-xinput2", true, false, {}, {}, 5, {4, 5, 6, 7}, "XInput2", nullptr},
        {"portal-menu-hold", false, false, portalWhyNot, menuBound, 4, {5, 6, 7}, "binds shortcuts to keys",
         "The desktop may reserve or remap Menu"},
        {"portal-alt-hold", false, false, portalWhyNot, menuBound, 5, {5, 6, 7}, "binds shortcuts to keys", nullptr},
        {"sway-double-tap", false, false, &DesktopHotkeyNames::notBindableByCommand, tapByCommand, 7, {5, 6}, "Ctrl+C",
         "through the key binding"},
    };
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        ScopedStandardDefaults defaults;
        Defaults::standard().set(QStringLiteral("SelectedShortcutIndex"), shape.chosen);
        FakeGlobalHotkeysState grabs;
        FakeKeyEventMonitorState monitor;
        monitor.available = shape.keyMonitor;
        GlobalHotkeys::DesktopBinding answer = shape.answer;
        int asked = 0;
        std::unique_ptr<GlobalHotkeys> backend;
        if (shape.grabs) backend = std::make_unique<FakeGlobalHotkeys>(grabs);
        else backend = std::make_unique<ScriptedDesktopHotkeys>(answer, asked, shape.whyNot);
        HotkeyManager manager(std::move(backend), std::make_unique<FakeKeyEventMonitor>(monitor));
        HotkeyManager::setSharedForTesting(&manager);
        registerSpeechHotkey(manager, Defaults::standard());

        for (bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            std::unique_ptr<QWidget> section = shownHotkeySection(dark);
            auto* picker = section->findChild<QComboBox*>(QStringLiteral("hotkeyPicker"));
            ASSERT_NE(picker, nullptr);
            auto* model = qobject_cast<QStandardItemModel*>(picker->model());
            ASSERT_NE(model, nullptr);
            for (const SpeechHotkeyOption& option : SpeechHotkeyOption::all()) {
                SCOPED_TRACE(option.id);
                const int row = speechHotkeyRowOf(picker, option.id);
                const bool unavailable =
                    std::find(shape.unavailable.begin(), shape.unavailable.end(), option.id) != shape.unavailable.end();
                EXPECT_EQ(model->item(row)->isEnabled(), !unavailable);
                const QString tip = picker->itemData(row, Qt::ToolTipRole).toString();
                if (unavailable) {
                    EXPECT_TRUE(tip.contains(QLatin1String(shape.reasonPart))) << tip.toStdString();
                } else {
                    EXPECT_EQ(tip, speechHotkeyHelpLine(option));
                }
            }
            const bool works = std::find(shape.unavailable.begin(), shape.unavailable.end(), shape.chosen) ==
                               shape.unavailable.end();
            auto* help = section->findChild<QLabel*>(QStringLiteral("hotkeyHelp"));
            auto* note = section->findChild<QLabel*>(QStringLiteral("modifierOnlyNote"));
            auto* explanation = section->findChild<QLabel*>(QStringLiteral("hotkeyExplanation"));
            auto* panel = section->findChild<DesktopHotkeyPanel*>();
            ASSERT_TRUE(help && note && explanation && panel);
            // No line explains a gesture that cannot work here, nor small print beside it.
            EXPECT_EQ(help->isVisible(), works);
            EXPECT_EQ(explanation->isVisible(), works);
            EXPECT_EQ(note->isVisible(), shape.noteContains != nullptr);
            if (shape.noteContains) {
                EXPECT_TRUE(note->text().contains(QLatin1String(shape.noteContains))) << note->text().toStdString();
            }
            if (!works && !shape.grabs) {
                EXPECT_TRUE(panel->statusText().contains(QLatin1String(shape.reasonPart))) << panel->statusText().toStdString();
            }
            for (QLabel* label : section->findChildren<QLabel*>()) {
                if (!label->isVisible() || !label->wordWrap()) continue;
                EXPECT_LE(label->mapTo(section.get(), label->rect().bottomRight()).x(), section->width());
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
            if (!folder.isEmpty()) {
                const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
                section->grab().save(QStringLiteral("%1/hotkey-presets-%2-%3.png").arg(folder, QLatin1String(shape.name), look));
                picker->showPopup();
                picker->view()->window()->grab().save(
                    QStringLiteral("%1/hotkey-presets-%2-%3-list.png").arg(folder, QLatin1String(shape.name), look));
                picker->hidePopup();
            }
        }
        HotkeyManager::setSharedForTesting(nullptr);
    }
}

}  // namespace
