// The hotkey and the paste through the desktop portal, against the system's real
// xdg-desktop-portal frontend with the test backend behind it, acting as each kind of desktop
// (one that binds through a dialog, and KDE Plasma 5.27): the shortcut the desktop binds (and
// the trigger it says it bound), its presses and releases driving the same gestures as key
// events, a refused or broken answer, a portal that stops answering or leaves the bus, and the
// paste keystroke through RemoteDesktop.
#include "TestPortal.h"
#include "WaylandSession.h"

#include "delivery/ClipboardManager.h"
#include "fakes/FixedFocusedWindow.h"
#include "platform/KeySynthesizer.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/DesktopGlobalHotkeys.h"
#include "platform/linux/PortalShortcutSession.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/preferences/GeneralSections.h"

#include "../hotkeys/HotkeyTestDoubles.h"

#include <QComboBox>
#include <QDBusArgument>
#include <QStandardItemModel>
#include <QDBusConnection>
#include <gtest/gtest.h>

#include <algorithm>
#include <time.h>

namespace {
using State = GlobalHotkeys::DesktopBinding::State;
constexpr quint32 kSpace = 49;

// The log lines written while it lives.
class LogLines {
public:
    LogLines() {
        Log::setSinkForTesting([this](const QString& line) { lines << line; });
    }
    ~LogLines() { Log::setSinkForTesting(nullptr); }
    bool contains(const QString& part) const {
        for (const QString& line : lines)
            if (line.contains(part)) return true;
        return false;
    }
    QStringList lines;
};

// Each test runs against each desktop the backend can act as (TestPortalDesktop.h).
class WaylandPortal : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
    }

    bool plasma() const { return QString::fromLatin1(GetParam()) == u"plasma"; }

    // The frontend with the backend acting as this test's desktop.
    bool startPortal(bool offersInterfaces = true) {
        if (!portal.start(offersInterfaces)) return false;
        return portal.control(QStringLiteral("SetDesktop"), {QString::fromLatin1(GetParam())}).type() ==
               QDBusMessage::ReplyMessage;
    }

    // A hotkey manager that binds through the desktop, with no key monitor (none exists on Wayland).
    std::unique_ptr<HotkeyManager> makeManager(int probeTimeoutMs = DesktopGlobalHotkeys::kProbeTimeoutMs) {
        monitorState.available = false;
        auto manager = std::make_unique<HotkeyManager>(
            std::make_unique<DesktopGlobalHotkeys>(QDBusConnection::sessionBus(), QStringLiteral("/usr/bin/vellicor"),
                                                   probeTimeoutMs),
            std::make_unique<FakeKeyEventMonitor>(monitorState));
        manager->onTrigger = [this] { ++triggers; };
        manager->onHoldStarted = [this] { ++holdsStarted; };
        manager->onHoldEnded = [this] { ++holdsEnded; };
        return manager;
    }

    static bool settled(const HotkeyManager& manager) {
        return TestEnvironment::waitUntil([&] {
            const State state = manager.desktopBinding().state;
            return state != State::asking && state != State::none;
        });
    }

    // A manager whose default hotkey the desktop bound.
    std::unique_ptr<HotkeyManager> boundManager() {
        std::unique_ptr<HotkeyManager> manager = makeManager();
        manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
        EXPECT_TRUE(settled(*manager));
        EXPECT_EQ(manager->desktopBinding().state, State::bound);
        return manager;
    }

    // Where the desktop bound nothing, the command stands in, beside asking again.
    static void expectCommandOffered(const HotkeyManager& manager) {
        EXPECT_EQ(manager.desktopBinding().commands, QStringList{QStringLiteral("/usr/bin/vellicor hotkey toggle")});
        EXPECT_FALSE(manager.registrationSucceeded());
        EXPECT_FALSE(manager.assignedTrigger().has_value());
        EXPECT_EQ(manager.keysForSteps(), QStringLiteral("the hotkey"));
    }

    QString boundId() { return portal.boundShortcut().first; }
    QString boundPreferredTrigger() { return portal.boundShortcut().second; }

    ScopedStandardDefaults defaults;
    TestPortal portal;
    FakeKeyEventMonitorState monitorState;
    int triggers = 0, holdsStarted = 0, holdsEnded = 0;
};

TEST_P(WaylandPortal, APortalShortcutTogglesDictationAndShowsTheTriggerTheDesktopChose) {
    ASSERT_TRUE(startPortal());
    portal.control(QStringLiteral("SetBindAnswer"), {0u, QStringLiteral("Super+D")});
    std::unique_ptr<HotkeyManager> manager = makeManager();
    ASSERT_TRUE(manager->isBoundByDesktop());
    manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
    ASSERT_TRUE(settled(*manager));
    EXPECT_EQ(manager->desktopBinding().state, State::bound);
    EXPECT_EQ(boundPreferredTrigger(), QStringLiteral("CTRL+ALT+space"));
    // What the desktop bound is what the user is shown, not the preset's keys.
    EXPECT_EQ(manager->assignedTrigger(), QStringLiteral("Super+D"));
    EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("Super+D")));
    EXPECT_TRUE(manager->registrationSucceeded());
    EXPECT_EQ(manager->keysForSteps(), QStringLiteral("Super+D"));
    // Plasma binds from the new session itself: its settings page is never opened.
    EXPECT_EQ(portal.controlNumber(QStringLiteral("BindCount")), plasma() ? 0u : 1u);
    EXPECT_EQ(portal.control(QStringLiteral("SettingsOpened")).arguments().value(0).toStringList(), QStringList());

    const QString id = boundId();
    portal.control(QStringLiteral("Activate"), {id});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return triggers == 1; }));
    portal.control(QStringLiteral("Deactivate"), {id});
    portal.control(QStringLiteral("Activate"), {id});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return triggers == 2; }));
    EXPECT_EQ(manager->eventCount(), 2);

    // The user changes the keys in the desktop's settings.
    portal.control(QStringLiteral("ChangeShortcut"), {id, QStringLiteral("Alt+F9")});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return manager->assignedTrigger() == QStringLiteral("Alt+F9"); }));
}

TEST_P(WaylandPortal, TheMenuKeyHeldThroughThePortalIsHoldToTalkAndAModifierAloneIsUnavailable) {
    ASSERT_TRUE(startPortal());
    std::unique_ptr<HotkeyManager> manager = makeManager();
    manager->registerModifierShortcut(ModifierFlag::function, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
    ASSERT_TRUE(settled(*manager));
    ASSERT_EQ(manager->desktopBinding().state, State::bound);
    EXPECT_EQ(boundPreferredTrigger(), QStringLiteral("Menu"));
    const QString id = boundId();
    portal.control(QStringLiteral("Activate"), {id});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return holdsStarted == 1; }));
    portal.control(QStringLiteral("Deactivate"), {id});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return holdsEnded == 1; }));
    EXPECT_EQ(triggers, 0);

    // Alt alone cannot be a shortcut: said at once, and the desktop is not asked.
    const unsigned binds = portal.controlNumber(QStringLiteral("BindCount"));
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
    ASSERT_TRUE(settled(*manager));
    EXPECT_EQ(manager->desktopBinding().state, State::unavailable);
    EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("modifier held alone")));
    EXPECT_FALSE(manager->registrationSucceeded());
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap);
    EXPECT_EQ(manager->desktopBinding().state, State::unavailable);
    EXPECT_EQ(portal.controlNumber(QStringLiteral("BindCount")), binds);
}

// A refused dialog is remembered: the same hotkey is not asked for again, also by the next
// start of the application, until the user asks.
TEST_P(WaylandPortal, ARefusedBindIsAskedAgainOnlyWhenTheUserActs) {
    if (plasma()) GTEST_SKIP() << "Plasma binds without a dialog the user could refuse";
    ASSERT_TRUE(startPortal());
    portal.control(QStringLiteral("SetBindAnswer"), {1u, QString()});
    {
        std::unique_ptr<HotkeyManager> manager = makeManager();
        manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
        ASSERT_TRUE(settled(*manager));
        EXPECT_EQ(manager->desktopBinding().state, State::refused);
        EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("Ask the Desktop Again")));
        expectCommandOffered(*manager);
    }
    const unsigned binds = portal.controlNumber(QStringLiteral("BindCount"));
    ASSERT_EQ(binds, 1u);
    portal.control(QStringLiteral("SetBindAnswer"), {0u, QStringLiteral("Ctrl+Alt+Space")});
    std::unique_ptr<HotkeyManager> restarted = makeManager();
    restarted->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
    // Settled as refused: the desktop was asked nothing (a request that asks would have stayed
    // "asking" until the desktop answered).
    ASSERT_TRUE(settled(*restarted));
    EXPECT_EQ(restarted->desktopBinding().state, State::refused);
    EXPECT_EQ(portal.controlNumber(QStringLiteral("BindCount")), binds);

    restarted->askDesktopAgain();
    ASSERT_TRUE(settled(*restarted));
    EXPECT_EQ(restarted->desktopBinding().state, State::bound);
    EXPECT_EQ(portal.controlNumber(QStringLiteral("BindCount")), binds + 1);
}

// Answers the desktop sends that cannot be used: each ends in a state the preferences can
// say, with a line in the log, and a later good answer still works.
TEST_P(WaylandPortal, BrokenAnswersFromTheBusEndInAClearStateWithALogLine) {
    struct Case {
        const char* form;
        unsigned response;
        State state;
        bool triggerKnown;
        const char* logged;
    };
    const Case cases[] = {
        {"shortcuts-not-a-list", 0, State::bound, false, "not a list"},
        {"huge-list", 0, State::failed, false, "too large"},
        {"unknown-ids", 0, State::failed, false, "did not ask for"},
        {"garbage-trigger", 0, State::bound, false, "no trigger that can be shown"},
        {"wrong-trigger-type", 0, State::bound, false, "no trigger that can be shown"},
        {"no-shortcuts", 0, State::bound, false, ""},
        {"normal", 7, State::failed, false, "unknown response code 7"},
        {"normal", 2, State::failed, false, "the desktop ended the interaction"},
    };
    ASSERT_TRUE(startPortal());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.response));
        LogLines log;
        portal.control(QStringLiteral("SetBindReplyForm"), {QString::fromLatin1(c.form)});
        portal.control(QStringLiteral("SetBindAnswer"), {c.response, QStringLiteral("Ctrl+Alt+Space")});
        std::unique_ptr<HotkeyManager> manager = makeManager();
        manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
        ASSERT_TRUE(settled(*manager));
        EXPECT_EQ(manager->desktopBinding().state, c.state);
        EXPECT_EQ(manager->assignedTrigger().has_value(), c.triggerKnown);
        EXPECT_FALSE(manager->registrationMessage().isEmpty());
        if (c.state == State::failed) expectCommandOffered(*manager);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.lines.join(u'\n').toStdString();
        }
    }

    // Changes of the shortcuts that cannot be used leave the bound trigger alone.
    portal.control(QStringLiteral("SetBindReplyForm"), {QStringLiteral("normal")});
    portal.control(QStringLiteral("SetBindAnswer"), {0u, QStringLiteral("Ctrl+Alt+Space")});
    std::unique_ptr<HotkeyManager> manager = makeManager();
    manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
    ASSERT_TRUE(settled(*manager));
    for (const char* form : {"huge-list", "garbage-trigger"}) {
        LogLines log;
        portal.control(QStringLiteral("ChangeShortcutsGarbage"), {QString::fromLatin1(form)});
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !log.lines.isEmpty(); }));
    }
    // A press still arrives: the session survived.
    portal.control(QStringLiteral("Activate"), {boundId()});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return triggers == 1; }));
}

// The desktop ends the shortcut session: the hotkey is unbound, said so, and asked again only
// when the user acts.
TEST_P(WaylandPortal, ASessionClosedByTheDesktopLeavesTheHotkeyUnboundUntilAskedAgain) {
    ASSERT_TRUE(startPortal());
    std::unique_ptr<HotkeyManager> manager = boundManager();
    ASSERT_FALSE(HasFailure());
    portal.control(QStringLiteral("CloseSessions"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->desktopBinding().state == State::failed; }));
    expectCommandOffered(*manager);
    manager->askDesktopAgain();
    ASSERT_TRUE(settled(*manager));
    EXPECT_EQ(manager->desktopBinding().state, State::bound);
}

// A session that already holds the shortcut when it is created (Plasma binds it there; a desktop
// that keeps the shortcuts of an earlier run lists them) is not asked to bind it again, which
// would open a dialog or, on Plasma, its settings at every start.
TEST_P(WaylandPortal, ASessionThatAlreadyHoldsTheShortcutIsNotAskedToBindIt) {
    ASSERT_TRUE(startPortal());
    portal.control(QStringLiteral("SetRememberShortcuts"), {true});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "next start");
        std::unique_ptr<HotkeyManager> manager = makeManager();
        manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
        ASSERT_TRUE(settled(*manager));
        EXPECT_EQ(manager->desktopBinding().state, State::bound);
        EXPECT_EQ(manager->assignedTrigger(), QStringLiteral("Ctrl+Alt+Space"));
    }
    EXPECT_EQ(portal.controlNumber(QStringLiteral("BindCount")), plasma() ? 0u : 1u);
    EXPECT_EQ(portal.control(QStringLiteral("SettingsOpened")).arguments().value(0).toStringList(), QStringList());
}

// The portal's signals name the session they are for: a press of the same shortcut in another
// session of this connection (another binding made meanwhile) is not ours.
TEST_P(WaylandPortal, OnlyTheApplicationsOwnSessionTriggersTheHotkey) {
    ASSERT_TRUE(startPortal());
    std::unique_ptr<HotkeyManager> manager = boundManager();
    ASSERT_FALSE(HasFailure());
    const QString id = boundId();
    PortalShortcutSession other(QDBusConnection::sessionBus(), QStringLiteral("another"), id,
                                QStringLiteral("Another binding"), QStringLiteral("CTRL+ALT+space"));
    other.start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return other.state() == PortalShortcutSession::State::bound; }));
    const QStringList sessions = portal.control(QStringLiteral("ShortcutSessions")).arguments().value(0).toStringList();
    ASSERT_EQ(sessions.size(), 2);
    const QString ours = sessions.at(0), theirs = sessions.at(1);

    portal.control(QStringLiteral("ActivateIn"), {theirs, id});
    portal.control(QStringLiteral("ActivateIn"), {ours, id});
    // Sent after both presses, in order with them: once it is seen, both were handled.
    portal.control(QStringLiteral("ChangeShortcutIn"), {ours, id, QStringLiteral("Alt+F9")});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->assignedTrigger() == QStringLiteral("Alt+F9"); }));
    EXPECT_EQ(triggers, 1);
    EXPECT_EQ(manager->eventCount(), 1);
}

// The portal leaves the bus (the desktop's portal crashed or was restarted): the hotkey it
// bound is gone, said so, with the command and the way to ask again.
TEST_P(WaylandPortal, APortalThatLeavesTheBusUnbindsTheHotkey) {
    ASSERT_TRUE(startPortal());
    std::unique_ptr<HotkeyManager> manager = boundManager();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(portal.killFrontend());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->desktopBinding().state == State::failed; }));
    EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("portal stopped")))
        << manager->registrationMessage().toStdString();
    expectCommandOffered(*manager);
}

// A portal that does not answer is said to be that, not missing, and is asked again when the
// user acts.
TEST_P(WaylandPortal, APortalThatDoesNotAnswerIsAskedAgainWhenTheUserActs) {
    ASSERT_TRUE(startPortal());
    portal.pauseFrontend(true);
    std::unique_ptr<HotkeyManager> manager = makeManager(/*probeTimeoutMs=*/300);
    manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
    ASSERT_TRUE(settled(*manager));
    portal.pauseFrontend(false);
    EXPECT_EQ(manager->desktopBinding().state, State::failed);
    EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("did not answer")))
        << manager->registrationMessage().toStdString();
    expectCommandOffered(*manager);
    manager->askDesktopAgain();
    ASSERT_TRUE(settled(*manager));
    EXPECT_EQ(manager->desktopBinding().state, State::bound);
}

// No shortcut portal at all: the commands to bind in the desktop's settings.
TEST_P(WaylandPortal, WithoutAShortcutPortalTheHotkeyIsBoundByACommand) {
    ASSERT_TRUE(startPortal(/*offersInterfaces=*/false));
    qputenv("SWAYSOCK", WaylandSession::swaySocket());
    std::unique_ptr<HotkeyManager> manager = makeManager();
    manager->registerModifierShortcut(ModifierFlag::function, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
    ASSERT_TRUE(settled(*manager));
    qunsetenv("SWAYSOCK");
    const GlobalHotkeys::DesktopBinding binding = manager->desktopBinding();
    ASSERT_EQ(binding.state, State::byCommand);
    EXPECT_EQ(binding.commands, (QStringList{QStringLiteral("/usr/bin/vellicor hotkey press"),
                                             QStringLiteral("/usr/bin/vellicor hotkey release")}));
    EXPECT_EQ(binding.configurationLines,
              (QStringList{QStringLiteral("bindsym --no-repeat Menu exec /usr/bin/vellicor hotkey press"),
                           QStringLiteral("bindsym --release Menu exec /usr/bin/vellicor hotkey release")}));
    EXPECT_FALSE(manager->registrationSucceeded());
    // Hold to talk from the two commands, with the same gesture rules as keys.
    auto startedAgo = [](double seconds) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec - qint64(seconds * 1e9);
    };
    const qint64 press = startedAgo(0.0);
    ASSERT_EQ(manager->receiveCommand(HotkeyManager::Command::press, press), HotkeyManager::CommandResult::accepted);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return holdsStarted == 1; }));
    EXPECT_TRUE(manager->registrationSucceeded());
    // A press overtaken by its release is dropped.
    const qint64 release = startedAgo(0.0);
    ASSERT_EQ(manager->receiveCommand(HotkeyManager::Command::release, release), HotkeyManager::CommandResult::accepted);
    ASSERT_EQ(manager->receiveCommand(HotkeyManager::Command::press, release - 1), HotkeyManager::CommandResult::accepted);
    EXPECT_EQ(holdsEnded, 1);
    EXPECT_TRUE(TestEnvironment::waitPast(std::chrono::milliseconds(int(HotkeyManager::holdDelay * 1000) + 100)));
    EXPECT_EQ(holdsStarted, 1);
}

// Where the desktop runs a command from a key binding, a modifier held alone is unavailable (its
// binding would fire inside every shortcut) and its commands are refused; the double tap is
// bound to the release of the key tapped alone.
TEST_F(WaylandPortal, ACommandBindingOffersNoModifierHeldAloneAndTapsForTheDoubleTap) {
    ASSERT_TRUE(portal.start(/*offersInterfaces=*/false));
    qputenv("SWAYSOCK", WaylandSession::swaySocket());
    std::unique_ptr<HotkeyManager> manager = makeManager();
    for (const quint64 modifier : {ModifierFlag::control, ModifierFlag::option}) {
        manager->registerModifierShortcut(modifier, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
        ASSERT_TRUE(settled(*manager));
        EXPECT_EQ(manager->desktopBinding().state, State::unavailable);
        EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("Ctrl+C"))) << manager->registrationMessage().toStdString();
        EXPECT_EQ(manager->receiveCommand(HotkeyManager::Command::press, 0), HotkeyManager::CommandResult::unavailable);
    }
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap);
    ASSERT_TRUE(settled(*manager));
    qunsetenv("SWAYSOCK");
    const GlobalHotkeys::DesktopBinding binding = manager->desktopBinding();
    ASSERT_EQ(binding.state, State::byCommand);
    EXPECT_EQ(binding.commands, QStringList{QStringLiteral("/usr/bin/vellicor hotkey tap")});
    EXPECT_EQ(binding.configurationLines,
              QStringList{QStringLiteral("bindsym --release Alt_L exec /usr/bin/vellicor hotkey tap")});
    EXPECT_TRUE(binding.detail.contains(QStringLiteral("tapped alone"))) << binding.detail.toStdString();
}

// On sway with another desktop's portal installed (KDE's takes GlobalShortcuts there, and its
// session fails), sway's own key bindings lead, whatever that portal answers: its lines with
// their notes are the way the hotkey works, not a failure, and what cannot be bound has sway's
// reason, in the preset list and in a refused command alike.
void expectUnavailablePresets(HotkeyManager& manager, const std::vector<int>& unavailable, const char* reasonPart);

TEST_F(WaylandPortal, OnSwayItsKeyBindingsLeadWhereAnotherDesktopsPortalBindsNothing) {
    ASSERT_TRUE(portal.start());
    portal.control(QStringLiteral("SetDesktop"), {QStringLiteral("plasma")});
    portal.control(QStringLiteral("SetBindAnswer"), {2u, QString()});
    qputenv("SWAYSOCK", WaylandSession::swaySocket());
    std::unique_ptr<HotkeyManager> manager = makeManager();
    QStringList refusals;
    QObject::connect(manager.get(), &HotkeyManager::commandRefused, [&](const QString& why) { refusals << why; });
    struct Row {
        const char* name;
        std::function<void()> choose;
        State state;
        QStringList lines;
        const char* says;  // in the status, the note under the lines or the reason
    };
    const Row rows[] = {
        {"Ctrl+Alt+Space", [&] { manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option); },
         State::byCommand, {QStringLiteral("bindsym --no-repeat Ctrl+Mod1+space exec /usr/bin/vellicor hotkey toggle")},
         "hotkey toggle"},
        {"Menu held",
         [&] { manager->registerModifierShortcut(ModifierFlag::function, HotkeyManager::ModifierShortcutBehavior::holdToTalk); },
         State::byCommand,
         {QStringLiteral("bindsym --no-repeat Menu exec /usr/bin/vellicor hotkey press"),
          QStringLiteral("bindsym --release Menu exec /usr/bin/vellicor hotkey release")},
         "Hold Menu alone"},
        {"Alt double tap",
         [&] { manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap); },
         State::byCommand, {QStringLiteral("bindsym --release Alt_L exec /usr/bin/vellicor hotkey tap")}, "tapped alone"},
        {"Alt held",
         [&] { manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::holdToTalk); },
         State::unavailable, {}, "Alt \u2014 Double-Tap"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.choose();
        ASSERT_TRUE(settled(*manager));
        const GlobalHotkeys::DesktopBinding binding = manager->desktopBinding();
        EXPECT_EQ(binding.state, row.state) << manager->registrationMessage().toStdString();
        EXPECT_EQ(binding.configurationLines, row.lines);
        EXPECT_TRUE((manager->registrationMessage() + binding.detail).contains(QString::fromUtf8(row.says)))
            << manager->registrationMessage().toStdString() << " / " << binding.detail.toStdString();
        EXPECT_FALSE(manager->registrationMessage().contains(QStringLiteral("could not bind")));
    }
    // A command from a binding of the Alt hold is refused with sway's reason.
    EXPECT_EQ(manager->receiveCommand(HotkeyManager::Command::press, 0), HotkeyManager::CommandResult::unavailable);
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals.at(0).contains(QStringLiteral("Ctrl+C"))) << refusals.at(0).toStdString();
    expectUnavailablePresets(*manager, {5, 6}, "Ctrl+C");

    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap);
    ASSERT_TRUE(settled(*manager));
    qunsetenv("SWAYSOCK");
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_EQ(manager->receiveCommand(HotkeyManager::Command::tap, qint64(now.tv_sec) * 1000000000 + now.tv_nsec),
              HotkeyManager::CommandResult::accepted);
}

class WaylandPortalPaste : public WaylandPortal {
protected:
    void SetUp() override {
        WaylandPortal::SetUp();
        if (IsSkipped()) return;
        connection = WaylandConnection::open(WaylandSession::waylandDisplay());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(keyboard.start());
        board = std::make_unique<DataControlPasteboard>(*connection, DataControlPasteboard::Selection::clipboard);
        keys.reset(createPortalKeySynthesizer());
    }
    void TearDown() override {
        keys.reset();
        board.reset();
    }

    std::unique_ptr<WaylandConnection> connection;
    SessionKeyboard keyboard;
    std::unique_ptr<DataControlPasteboard> board;
    std::unique_ptr<KeySynthesizer> keys;
    // A desktop with these portals names no focused window, so the keystroke is Ctrl+V; the
    // test's own X display, where other tests open windows, must not choose it.
    FixedFocusedWindow unknownFocus;
};

// Consent is asked when a dictation that pastes starts; refused, the paste is refused and the
// next dictation asks again; granted, the keystroke goes through the portal; ended by the
// desktop, the paste that finds it gone is refused and the session is started again after it.
// Plasma asks nothing: it grants the keyboard and shows a notification.
TEST_P(WaylandPortalPaste, ThePasteGoesThroughRemoteDesktopOnlyWithTheUsersConsent) {
    ASSERT_TRUE(startPortal());
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
    ClipboardManager delivery(board.get(), keys.get(), nullptr, &unknownFocus);
    // The Speech Health page hears of each change of the way the keystroke takes.
    QObject observer;
    QList<PasteKeyRoute> routes;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(KeySynthesizer::routeChangedNotification),
                                                    &observer, [&](const Notification&) { routes << keys->route(); });
    EXPECT_EQ(keys->route(), PasteKeyRoute::portalNotAsked);

    if (plasma()) {
        LogLines log;
        keys->prepare();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("allows the paste keystroke")); }));
        EXPECT_EQ(portal.control(QStringLiteral("Notices")).arguments().value(0).toStringList(),
                  QStringList{QStringLiteral("Remote control session started")});
    } else {
        portal.control(QStringLiteral("SetStartAnswer"), {1u, 0u});
        {
            LogLines log;
            keys->prepare();
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("did not allow keystrokes")); }));
        }
        EXPECT_FALSE(delivery.pasteText(QStringLiteral("Refused."), false));
        EXPECT_EQ(delivery.auditSnapshot().count, 0);
        EXPECT_EQ(routes, (QList<PasteKeyRoute>{PasteKeyRoute::portalAsking, PasteKeyRoute::portalRefused}));
        routes.clear();

        portal.control(QStringLiteral("SetStartAnswer"), {0u, 1u});
        LogLines log;
        keys->prepare();  // the next dictation asks again
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("allows the paste keystroke")); }));
    }
    const unsigned starts = portal.controlNumber(QStringLiteral("StartCount"));
    EXPECT_EQ(starts, plasma() ? 1u : 2u);
    EXPECT_EQ(routes, (QList<PasteKeyRoute>{PasteKeyRoute::portalAsking, PasteKeyRoute::portalGranted}));
    ASSERT_TRUE(delivery.pasteText(QStringLiteral("Through the portal."), false));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Through the portal.")));

    // Granted once, a session the desktop ends is not started again in the middle of a dictation.
    portal.control(QStringLiteral("CloseSessions"));
    {
        LogLines log;
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("ended the remote-desktop session")); }));
        keys->prepare();
        EXPECT_EQ(portal.controlNumber(QStringLiteral("StartCount")), starts);
        EXPECT_FALSE(delivery.pasteText(QStringLiteral("Session gone."), false));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("allows the paste keystroke")); }));
    }
    ASSERT_TRUE(delivery.pasteText(QStringLiteral(" Again."), false));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Through the portal. Again.")))
        << window.received().toStdString() << " / keys: "
        << portal.control(QStringLiteral("Keys")).arguments().value(0).toStringList().join(u',').toStdString();
}

// After the user refused the consent dialog, it comes back once per dictation, when the
// dictation starts: never right after the paste it refused.
TEST_P(WaylandPortalPaste, AfterARefusalTheDesktopIsAskedOncePerDictationAtItsStart) {
    if (plasma()) GTEST_SKIP() << "Plasma asks no consent that could be refused";
    ASSERT_TRUE(startPortal());
    ClipboardManager delivery(board.get(), keys.get(), nullptr, &unknownFocus);
    portal.control(QStringLiteral("SetStartAnswer"), {1u, 0u});
    for (unsigned dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        {
            LogLines log;
            keys->prepare();  // the dictation starts
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("did not allow keystrokes")); }));
        }
        EXPECT_EQ(portal.controlNumber(QStringLiteral("RemoteSessionCount")), dictation);
        LogLines log;
        EXPECT_FALSE(delivery.pasteText(QStringLiteral("Refused."), false));
        // Asking starts at once, inside the refused paste, if it starts at all.
        EXPECT_FALSE(log.contains(QStringLiteral("asking the desktop"))) << log.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(portal.controlNumber(QStringLiteral("RemoteSessionCount")), 2u);
    EXPECT_EQ(delivery.auditSnapshot().count, 0);
}

// The portal leaves the bus while a session is open: the next paste is refused (the user is
// told, and the text stays in the history), never reported as sent.
TEST_P(WaylandPortalPaste, APortalThatLeavesTheBusEndsTheKeystrokeSession) {
    ASSERT_TRUE(startPortal());
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
    ClipboardManager delivery(board.get(), keys.get(), nullptr, &unknownFocus);
    LogLines log;
    keys->prepare();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("allows the paste keystroke")); }));
    ASSERT_TRUE(delivery.pasteText(QStringLiteral("Before."), false));
    ASSERT_TRUE(window.waitFor(QStringLiteral("Before.")));
    const auto sent = delivery.auditSnapshot().count;

    ASSERT_TRUE(portal.killFrontend());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("left the session bus")); }));
    EXPECT_FALSE(delivery.pasteText(QStringLiteral("After."), false));
    EXPECT_EQ(delivery.auditSnapshot().count, sent);
    // The transcript stays on the clipboard for the user.
    EXPECT_EQ(board->data(QStringLiteral("text/plain")), QByteArray("After."));
}

TEST_P(WaylandPortalPaste, WithoutARemoteDesktopPortalThePasteIsRefused) {
    ASSERT_TRUE(startPortal(/*offersInterfaces=*/false));
    ClipboardManager delivery(board.get(), keys.get(), nullptr, &unknownFocus);
    LogLines log;
    keys->prepare();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("no remote-desktop portal")); }));
    EXPECT_EQ(keys->route(), PasteKeyRoute::none);
    EXPECT_FALSE(delivery.pasteText(QStringLiteral("No portal."), false));
    // The text stays on the clipboard for the user.
    EXPECT_EQ(board->data(QStringLiteral("text/plain")), QByteArray("No portal."));
}

// The preset list asks this desktop what it cannot bind, before any preset is chosen: through
// its shortcut portal a modifier alone (held or tapped twice) is no shortcut; through a key
// binding of its settings a modifier held alone is out (its binding fires inside shortcuts),
// while the double tap and the Menu hold work. Those rows are unavailable, with the reason.
void expectUnavailablePresets(HotkeyManager& manager, const std::vector<int>& unavailable, const char* reasonPart) {
    HotkeyManager::setSharedForTesting(&manager);
    std::unique_ptr<QWidget> section(GeneralSections::hotkeySection());
    auto* picker = section->findChild<QComboBox*>(QStringLiteral("hotkeyPicker"));
    ASSERT_NE(picker, nullptr);
    auto* model = qobject_cast<QStandardItemModel*>(picker->model());
    for (const SpeechHotkeyOption& option : SpeechHotkeyOption::all()) {
        SCOPED_TRACE(option.id);
        const bool out = std::find(unavailable.begin(), unavailable.end(), option.id) != unavailable.end();
        const std::optional<QString> whyNot = manager.whyUnavailable(*SpeechHotkeyOption::request(option.id, 49, 0));
        EXPECT_EQ(whyNot.has_value(), out);
        if (whyNot) {
            EXPECT_TRUE(whyNot->contains(QLatin1String(reasonPart))) << whyNot->toStdString();
        }
        const int row = speechHotkeyRowOf(picker, option.id);
        EXPECT_EQ(model->item(row)->isEnabled(), !out);
        EXPECT_EQ(picker->itemData(row, Qt::ToolTipRole).toString(), whyNot.value_or(speechHotkeyHelpLine(option)));
    }
    HotkeyManager::setSharedForTesting(nullptr);
}

TEST_P(WaylandPortal, ThePresetListShowsWhatThePortalCannotBind) {
    ASSERT_TRUE(startPortal());
    std::unique_ptr<HotkeyManager> manager = makeManager();
    manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
    ASSERT_TRUE(settled(*manager));
    expectUnavailablePresets(*manager, {5, 6, 7}, "binds shortcuts to keys");
}

TEST_F(WaylandPortal, ThePresetListShowsWhatAKeyBindingCannotRun) {
    ASSERT_TRUE(portal.start(/*offersInterfaces=*/false));
    std::unique_ptr<HotkeyManager> manager = makeManager();
    manager->registerCarbonHotKey(kSpace, CarbonModifier::control | CarbonModifier::option);
    ASSERT_TRUE(settled(*manager));
    ASSERT_EQ(manager->desktopBinding().state, State::byCommand);
    expectUnavailablePresets(*manager, {5, 6}, "Ctrl+C");
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandPortal, ::testing::Values("dialog", "plasma"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Desktops, WaylandPortalPaste, ::testing::Values("dialog", "plasma"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
