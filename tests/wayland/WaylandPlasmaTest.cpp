// The hotkey on KDE Plasma, whose GlobalShortcuts backend keeps one shortcut component per
// session token across logins and gives a key another component holds to no one else: the
// binding answers the key at every start, after a new login, after a preset change and back,
// and after "Ask the Desktop Again". Each runs against the test backend acting as Plasma and
// against Plasma's own backend (kglobalaccel5 and xdg-desktop-portal-kde on the harness's X
// display, the key pressed through XTest).
#include "KdePortal.h"
#include "TestPortal.h"
#include "WaylandSession.h"
#include "WaylandVellicor.h"

#include "../hotkeys/HotkeyTestDoubles.h"
#include "../hotkeys/XTestKeyboard.h"

#include "hotkeys/HotkeyManager.h"
#include "platform/linux/DesktopGlobalHotkeys.h"
#include "platform/linux/PortalShortcutSession.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>

namespace {
using namespace std::chrono_literals;
using State = GlobalHotkeys::DesktopBinding::State;
constexpr quint32 kSpace = 49;

// One of the two Plasma backends; a start after a stop is a new login that finds the shortcut
// components the last one kept.
class PlasmaDesktop {
public:
    virtual ~PlasmaDesktop() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // The keys ("Ctrl+Alt+Space") pressed and released on the keyboard.
    virtual bool press(const QString& keys) = 0;
    // True once no session of the application's component is open on the desktop.
    virtual bool heardByNone() = 0;
};

class StandInPlasma final : public PlasmaDesktop {
public:
    bool start() override {
        m_portal.emplace();
        m_portal->setComponentsFile(m_folder.filePath(QStringLiteral("components.json")));
        return m_portal->start() &&
               m_portal->control(QStringLiteral("SetDesktop"), {QStringLiteral("plasma")}).type() ==
                   QDBusMessage::ReplyMessage;
    }
    void stop() override { m_portal.reset(); }
    bool press(const QString& keys) override {
        return m_portal && m_portal->control(QStringLiteral("PressKey"), {keys}).type() == QDBusMessage::ReplyMessage;
    }
    bool heardByNone() override { return true; }

private:
    QTemporaryDir m_folder;
    std::optional<TestPortal> m_portal;
};

class RealPlasma final : public PlasmaDesktop {
public:
    bool start() override { return m_portal.start() && m_keyboard.isOpen(); }
    void stop() override { m_portal.stop(); }
    bool press(const QString& keys) override {
        // "Ctrl+Alt+Space": the modifiers held down around the key, as fingers do.
        static const QMap<QString, QByteArray> names{{QStringLiteral("Ctrl"), "Control_L"},
                                                     {QStringLiteral("Alt"), "Alt_L"},
                                                     {QStringLiteral("Shift"), "Shift_L"},
                                                     {QStringLiteral("Space"), "space"}};
        QList<QByteArray> held;
        for (const QString& key : keys.split(u'+')) held << names.value(key, key.toLower().toLatin1());
        for (const QByteArray& key : held) m_keyboard.press(key.constData());
        for (auto key = held.crbegin(); key != held.crend(); ++key) m_keyboard.release(key->constData());
        return true;
    }
    bool heardByNone() override {
        return KdePortal::listensFor(DesktopGlobalHotkeys::kSessionToken) != std::optional<bool>(true);
    }
    QString storedComponents() const { return m_portal.storedComponents(); }
    KdePortal& portal() { return m_portal; }

private:
    QTemporaryDir m_config;
    KdePortal m_portal{m_config.filePath(QStringLiteral("config"))};
    XTestKeyboard m_keyboard;
};

class WaylandPlasma : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
        if (real()) {
            if (const std::optional<QString> why = KdePortal::missing()) GTEST_SKIP() << why->toStdString();
            desktop = std::make_unique<RealPlasma>();
        } else {
            desktop = std::make_unique<StandInPlasma>();
        }
        // The application reads the desktop's name, as on Plasma.
        m_desktopName = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
    }
    void TearDown() override {
        desktop.reset();
        if (m_desktopName.isNull()) qunsetenv("XDG_CURRENT_DESKTOP");
        else qputenv("XDG_CURRENT_DESKTOP", m_desktopName);
    }

    bool real() const { return QString::fromLatin1(GetParam()) == u"kde"; }

    // A start of the application: a hotkey manager on a connection of its own to the bus, which
    // ends with it as a process's would.
    struct Start {
        QString connection;
        std::unique_ptr<HotkeyManager> manager;
        ~Start() {
            manager.reset();
            QDBusConnection::disconnectFromBus(connection);
        }
    };
    std::unique_ptr<Start> startApplication() {
        static int starts = 0;
        auto start = std::make_unique<Start>();
        start->connection = QStringLiteral("start-%1").arg(++starts);
        const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, start->connection);
        monitorState.available = false;
        start->manager = std::make_unique<HotkeyManager>(
            std::make_unique<DesktopGlobalHotkeys>(bus, QStringLiteral("/usr/bin/vellicor")),
            std::make_unique<FakeKeyEventMonitor>(monitorState));
        start->manager->onTrigger = [this] { ++triggers; };
        return start;
    }

    // Binds `modifiers`+Space; what the desktop says it bound.
    static std::optional<QString> bind(HotkeyManager& manager, quint32 modifiers) {
        manager.registerCarbonHotKey(kSpace, modifiers);
        if (!TestEnvironment::waitUntil([&] {
                const State state = manager.desktopBinding().state;
                return state != State::asking && state != State::none;
            }))
            return std::nullopt;
        if (manager.desktopBinding().state != State::bound) return std::nullopt;
        return manager.assignedTrigger().value_or(QStringLiteral("(no keys named)"));
    }

    // Presses `keys` and waits for the dictation it toggles.
    void pressToggles(const QString& keys) {
        const int before = triggers;
        ASSERT_TRUE(desktop->press(keys));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return triggers > before; })) << "no toggle from " << keys.toStdString();
        EXPECT_EQ(triggers, before + 1);
    }

    std::unique_ptr<PlasmaDesktop> desktop;
    ScopedStandardDefaults defaults;
    FakeKeyEventMonitorState monitorState;
    int triggers = 0;

private:
    QByteArray m_desktopName;
};

TEST_P(WaylandPlasma, TheHotkeyAnswersAfterEveryStartLoginPresetChangeAndRequest) {
    constexpr quint32 ctrlAlt = CarbonModifier::control | CarbonModifier::option;
    ASSERT_TRUE(desktop->start());
    for (const char* start : {"first start", "second start"}) {
        SCOPED_TRACE(start);
        std::unique_ptr<Start> application = startApplication();
        ASSERT_EQ(bind(*application->manager, ctrlAlt), QStringLiteral("Ctrl+Alt+Space"));
        EXPECT_FALSE(application->manager->registrationMessage().contains(QStringLiteral("Shortcuts settings")));
        ASSERT_NO_FATAL_FAILURE(pressToggles(QStringLiteral("Ctrl+Alt+Space")));
        // The start ends as a process does: the next one begins after the desktop has ended this
        // one's session. (Plasma stops hearing a component's keys when an older session of it
        // closes, also after a newer one bound them again.)
        application.reset();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return desktop->heardByNone(); }));
    }

    desktop->stop();
    ASSERT_TRUE(desktop->start());
    SCOPED_TRACE("after a new login");
    const std::unique_ptr<Start> start = startApplication();
    HotkeyManager* manager = start->manager.get();
    ASSERT_EQ(bind(*manager, ctrlAlt), QStringLiteral("Ctrl+Alt+Space"));
    ASSERT_NO_FATAL_FAILURE(pressToggles(QStringLiteral("Ctrl+Alt+Space")));

    // Another preset gets its own key. The key left stays with the component, heard by no
    // session: the page says where to free it. The press of the new key, after it, is the only
    // toggle.
    ASSERT_EQ(bind(*manager, CarbonModifier::option), QStringLiteral("Alt+Space"));
    EXPECT_TRUE(manager->registrationMessage().contains(QStringLiteral("Shortcuts settings")))
        << manager->registrationMessage().toStdString();
    ASSERT_TRUE(desktop->press(QStringLiteral("Ctrl+Alt+Space")));
    ASSERT_NO_FATAL_FAILURE(pressToggles(QStringLiteral("Alt+Space")));

    // And back: the preset's id kept its key.
    ASSERT_EQ(bind(*manager, ctrlAlt), QStringLiteral("Ctrl+Alt+Space"));
    ASSERT_NO_FATAL_FAILURE(pressToggles(QStringLiteral("Ctrl+Alt+Space")));

    manager->askDesktopAgain();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager->desktopBinding().state == State::bound; }));
    EXPECT_EQ(manager->assignedTrigger(), QStringLiteral("Ctrl+Alt+Space"));
    ASSERT_NO_FATAL_FAILURE(pressToggles(QStringLiteral("Ctrl+Alt+Space")));

    if (real()) {
        // One component holds every binding made (kglobalaccel writes its file a moment later).
        const RealPlasma& plasma = static_cast<RealPlasma&>(*desktop);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return plasma.storedComponents().contains(u"[vellicor]"); }))
            << plasma.storedComponents().toStdString();
        EXPECT_EQ(plasma.storedComponents().count(QStringLiteral("_k_friendly_name=")), 1)
            << plasma.storedComponents().toStdString();
    }
}

// The application itself, started twice with one home: each start's hotkey press starts a
// dictation and the next press ends it into the history.
TEST_P(WaylandPlasma, TheApplicationsHotkeyDictatesAtEachStartWithOneHome) {
    if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the harness's PULSE_SERVER";
    if (!QFile::exists(kSpeech)) GTEST_SKIP() << "needs pocketsphinx-testdata";
    ASSERT_TRUE(desktop->start());
    WaylandVellicor app;
    app.setSettings(QJsonObject{{QStringLiteral("AutoPaste"), false},
                                {QStringLiteral("CopyToClipboard"), false},
                                {QStringLiteral("PlaySoundEffects"), false},
                                {QStringLiteral("TranscriptionEngine"), 1},
                                {QStringLiteral("SelectedShortcutIndex"), 3}});
    // A Plasma session: its portal binds the hotkey.
    app.adjustEnvironment = [](QProcessEnvironment& environment) {
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        environment.remove(QStringLiteral("SWAYSOCK"));
    };
    for (const char* start : {"first start", "second start"}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.logged("the desktop bound the hotkey to Ctrl+Alt+Space")) << app.output().toStdString();
        const qsizetype recordings = app.recordings().size();
        const qsizetype entries = app.history().size();
        ASSERT_TRUE(desktop->press(QStringLiteral("Ctrl+Alt+Space")));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app.recordings().size() > recordings; }))
            << app.output().toStdString();
        ASSERT_TRUE(playIntoMicrophone(kSpeech));
        ASSERT_TRUE(desktop->press(QStringLiteral("Ctrl+Alt+Space")));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app.history().size() > entries; }, 120s))
            << app.output().toStdString();
        app.stop();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return desktop->heardByNone(); }));
    }
}

// Against Plasma's own backend only: what its shortcut service really holds.
class WaylandRealPlasma : public WaylandPlasma {
protected:
    RealPlasma& plasma() { return static_cast<RealPlasma&>(*desktop); }

    // A session of another shortcut component on `bus` that takes `keys` (the portal's form)
    // for shortcut `id`; bound once `pressed` can come.
    static std::unique_ptr<PortalShortcutSession> otherComponent(const QDBusConnection& bus, const QString& token,
                                                                 const QString& keys) {
        auto session = std::make_unique<PortalShortcutSession>(bus, token, QStringLiteral("grab"),
                                                                QStringLiteral("Another program's shortcut"), keys);
        session->start();
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return session->state() != PortalShortcutSession::State::starting; }));
        EXPECT_EQ(session->state(), PortalShortcutSession::State::bound);
        return session;
    }

    // Presses `keys`, then the key of `witness` (a component on the application's connection,
    // whose Activated comes after any for `keys`): whether the press of `keys` toggled.
    bool pressDictates(const QString& keys, PortalShortcutSession& witness) {
        const int before = triggers;
        int witnessed = 0;
        const QMetaObject::Connection counted =
            QObject::connect(&witness, &PortalShortcutSession::pressed, [&] { ++witnessed; });
        EXPECT_TRUE(desktop->press(keys));
        EXPECT_TRUE(desktop->press(QStringLiteral("Ctrl+Alt+O")));
        // The toggle, when it comes, comes before the witness's press.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return witnessed > 0; })) << "the witness key was not heard";
        QObject::disconnect(counted);
        return triggers > before;
    }
};

// Counts a signal of the portal frontend as it reaches one connection.
class PortalSignalCounter : public QObject {
    Q_OBJECT
public:
    PortalSignalCounter(QDBusConnection bus, const QString& name) : m_bus(std::move(bus)), m_name(name) {
        m_bus.connect(kPortalService, kPortalPath, kShortcutsInterface, m_name, this, SLOT(count()));
    }
    ~PortalSignalCounter() override {
        m_bus.disconnect(kPortalService, kPortalPath, kShortcutsInterface, m_name, this, SLOT(count()));
    }
    int counted = 0;
    std::function<void()> then;

private slots:
    void count() {
        ++counted;
        if (then) then();
    }

private:
    static inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    QDBusConnection m_bus;
    QString m_name;
};

// KRunner's shortcut file as Plasma installs it (/usr/share/kglobalaccel/org.kde.krunner.desktop),
// its keys and names, but launching nothing when its key is pressed.
constexpr char kKrunnerShortcutFile[] =
    "[Desktop Entry]\n"
    "Name=KRunner\n"
    "Type=Application\n"
    "Exec=true\n"
    "X-KDE-Shortcuts=Alt+Space,Alt+F2,Search\n";

// The page says bound only for a key Plasma gave, in every order of events: a key another
// component holds (at the first start, after a new login, at a later start and after asking
// again), one an installed component claims in its shortcut file (KRunner's Alt+Space), one the user cleared in the Shortcuts settings (live, and before a start, by either
// call those settings make), and after the portal's backend crashed, twice, while the application ran.
// Each row on a fresh login of its own.
TEST_P(WaylandRealPlasma, OnlyAKeyPlasmaGaveIsCalledBound) {
    constexpr quint32 ctrlAlt = CarbonModifier::control | CarbonModifier::option;
    const QString id = QStringLiteral("press-49-%1").arg(ModifierFlag::control | ModifierFlag::option);
    enum class Order {
        heldAtStart,              // another component takes the key before the application starts
        heldAfterANewLogin,       // and still holds it when a new login starts everything again
        heldAtALaterStartAndAsk,  // a second start of the application, then one "Ask the Desktop Again"
        claimedByAnInstalledFile,  // an installed component's shortcut file claims the key
        clearedLive,              // cleared in the Shortcuts settings once given; then another key set there
        clearedBeforeAStart,      // cleared while the application does not run, then started
        backendCrashed,           // the portal's backend crashes while the application runs
        free,
    };
    struct Row {
        const char* name;
        Order order;
        bool sequences;  // a clear through setForeignShortcutKeys, else setForeignShortcut
        State state;
        QString says;
        bool dictates;
        quint32 modifiers = ctrlAlt;  // of the hotkey, with Space
        QString keys = QStringLiteral("Ctrl+Alt+Space");
    };
    const QString held = QStringLiteral(
        "another shortcut holds Ctrl+Alt+Space (\u201cAnother program's shortcut\u201d of \u201cotherprogram\u201d), so "
        "KDE Plasma gave the hotkey no key. Free Ctrl+Alt+Space in the desktop's Shortcuts settings");
    const QString cleared =
        QStringLiteral("its key was cleared under \u201cvellicor\u201d in the desktop's Shortcuts settings");
    const QString bound = QStringLiteral("The desktop bound the hotkey to Ctrl+Alt+Space.");
    const Row rows[] = {
        {"held by another component", Order::heldAtStart, false, State::failed, held, false},
        {"held by another component after a new login", Order::heldAfterANewLogin, false, State::failed, held, false},
        {"held at a later start and after one ask", Order::heldAtALaterStartAndAsk, false, State::failed, held, false},
        {"claimed by KRunner's shortcut file", Order::claimedByAnInstalledFile, false, State::failed,
         QStringLiteral("another shortcut holds Alt+Space (\u201cKRunner\u201d of \u201cKRunner\u201d), so KDE Plasma gave "
                        "the hotkey no key. Free Alt+Space in the desktop's Shortcuts settings"),
         false, CarbonModifier::option, QStringLiteral("Alt+Space")},
        {"cleared live through setForeignShortcutKeys", Order::clearedLive, true, State::failed, cleared, false},
        {"cleared live through setForeignShortcut", Order::clearedLive, false, State::failed, cleared, false},
        {"cleared before a start through setForeignShortcutKeys", Order::clearedBeforeAStart, true, State::failed,
         cleared, false},
        {"cleared before a start through setForeignShortcut", Order::clearedBeforeAStart, false, State::failed, cleared,
         false},
        {"the portal's backend crashed while the application ran", Order::backendCrashed, false, State::bound, bound,
         true},
        {"a free key", Order::free, false, State::bound, bound, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        desktop = std::make_unique<RealPlasma>();
        if (row.order == Order::claimedByAnInstalledFile) {
            ASSERT_TRUE(plasma().portal().installShortcutFile(QStringLiteral("org.kde.krunner.desktop"),
                                                              kKrunnerShortcutFile));
        }
        ASSERT_TRUE(desktop->start());
        const QDBusConnection otherBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-program"));
        const bool heldByAnother = row.order == Order::heldAtStart || row.order == Order::heldAfterANewLogin ||
                                   row.order == Order::heldAtALaterStartAndAsk;
        std::unique_ptr<PortalShortcutSession> holder;
        if (heldByAnother)
            holder = otherComponent(otherBus, QStringLiteral("otherprogram"), QStringLiteral("CTRL+ALT+space"));
        if (row.order == Order::heldAfterANewLogin || row.order == Order::heldAtALaterStartAndAsk ||
            row.order == Order::clearedBeforeAStart) {
            // An earlier start of the application, which binds as far as it can, then quits.
            const std::unique_ptr<Start> earlier = startApplication();
            bind(*earlier->manager, ctrlAlt);
            EXPECT_EQ(earlier->manager->desktopBinding().state, heldByAnother ? State::failed : State::bound);
        }
        if (row.order == Order::heldAfterANewLogin) {
            // The desktop session ends and a new one starts with the same home; the other
            // program starts again in it. kglobalaccel writes what it holds a moment later.
            ASSERT_TRUE(TestEnvironment::waitUntil([&] {
                const QString stored = plasma().storedComponents();
                return stored.contains(u"[vellicor]") && stored.contains(u"[otherprogram]") && stored.contains(id);
            })) << plasma().storedComponents().toStdString();
            holder.reset();
            desktop->stop();
            ASSERT_TRUE(desktop->start());
            holder = otherComponent(otherBus, QStringLiteral("otherprogram"), QStringLiteral("CTRL+ALT+space"));
        }
        if (row.order == Order::clearedBeforeAStart) {
            ASSERT_TRUE(KdePortal::clearKeys(QStringLiteral("vellicor"), id, row.sequences));
        }
        {
            const std::unique_ptr<Start> start = startApplication();
            const QDBusConnection bus(start->connection);
            std::unique_ptr<PortalShortcutSession> witness =
                otherComponent(bus, QStringLiteral("witness"), QStringLiteral("CTRL+ALT+o"));
            HotkeyManager& manager = *start->manager;
            bind(manager, row.modifiers);
            if (row.order == Order::heldAtALaterStartAndAsk) {
                manager.askDesktopAgain();
                ASSERT_TRUE(TestEnvironment::waitUntil([&] {
                    const State state = manager.desktopBinding().state;
                    return state != State::asking && state != State::none;
                }));
            }
            if (row.order == Order::clearedLive) {
                ASSERT_EQ(manager.assignedTrigger(), QStringLiteral("Ctrl+Alt+Space"));
                // kglobalaccel tells of the clear at once, and the portal's own change, naming no
                // key, follows (held back here until the page answered kglobalaccel's): what the
                // page says once the application has answered the portal's is what stays.
                PortalSignalCounter portalChanges(bus, QStringLiteral("ShortcutsChanged"));
                int changesAfterThePortals = 0;
                const QObject listening;  // ends the connection with this scope
                QObject::connect(&manager, &HotkeyManager::desktopBindingChanged, &listening,
                                 [&] { ++changesAfterThePortals; });
                portalChanges.then = [&] { changesAfterThePortals = 0; };
                plasma().portal().pauseFrontend(true);
                const bool clearedThere = KdePortal::clearKeys(QStringLiteral("vellicor"), id, row.sequences);
                const bool followed =
                    TestEnvironment::waitUntil([&] { return manager.desktopBinding().state == State::failed; });
                plasma().portal().pauseFrontend(false);
                ASSERT_TRUE(clearedThere);
                ASSERT_TRUE(followed) << "the page did not follow kglobalaccel's change";
                ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portalChanges.counted > 0; }))
                    << "the portal did not tell of the change";
                ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changesAfterThePortals > 0; }))
                    << "the application did not answer the portal's change";
            }
            if (row.order == Order::backendCrashed) {
                ASSERT_EQ(manager.assignedTrigger(), QStringLiteral("Ctrl+Alt+Space"));
                // Twice: the backend the bus started after the first crash can crash as well.
                for (int crash = 1; crash <= 2; ++crash) {
                    SCOPED_TRACE(crash == 1 ? "the first crash" : "the second crash");
                    QList<State> states;
                    const QObject listening;  // ends the connection with this scope
                    QObject::connect(&manager, &HotkeyManager::desktopBindingChanged, &listening,
                                     [&] { states << manager.desktopBinding().state; });
                    ASSERT_TRUE(plasma().portal().crashBackend());
                    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return states.contains(State::failed); }))
                        << "the page kept saying bound after the backend crashed";
                    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
                        return states.size() > 1 && states.last() != State::asking && states.last() != State::failed;
                    })) << "not bound again";
                    // The witness's session went with the old backend too.
                    witness.reset();
                    witness = otherComponent(bus, QStringLiteral("witness"), QStringLiteral("CTRL+ALT+o"));
                    if (crash == 1) {
                        ASSERT_TRUE(pressDictates(QStringLiteral("Ctrl+Alt+Space"), *witness));
                    }
                }
            }
            EXPECT_EQ(manager.desktopBinding().state, row.state);
            EXPECT_TRUE(manager.registrationMessage().contains(row.says)) << manager.registrationMessage().toStdString();
            if (row.state != State::bound) {
                // As X11 reports a taken combination: with the command for a key binding of one's own.
                EXPECT_TRUE(manager.registrationMessage().contains(QStringLiteral("choose a different hotkey")));
                EXPECT_EQ(manager.desktopBinding().commands, QStringList{QStringLiteral("/usr/bin/vellicor hotkey toggle")});
                EXPECT_FALSE(manager.registrationSucceeded());
            }
            EXPECT_EQ(pressDictates(row.keys, *witness), row.dictates);

            if (row.order == Order::clearedLive) {
                // A key the user sets there is the hotkey's again, named as Plasma names it.
                ASSERT_TRUE(KdePortal::setKeys(QStringLiteral("vellicor"), id,
                                               {(Qt::CTRL | Qt::ALT | Qt::Key_V).toCombined()}));
                ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager.desktopBinding().state == State::bound; }));
                EXPECT_EQ(manager.assignedTrigger(), QStringLiteral("Ctrl+Alt+V"));
                EXPECT_TRUE(pressDictates(QStringLiteral("Ctrl+Alt+V"), *witness));
            }
        }
        holder.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("other-program"));
        desktop->stop();
    }
}

// After the portal's frontend restarted, the backend still holds the application's earlier
// session at the same handle: one "Ask the Desktop Again" binds anyway.
TEST_P(WaylandRealPlasma, OneAskBindsAfterThePortalFrontendRestarted) {
    ASSERT_TRUE(desktop->start());
    const std::unique_ptr<Start> start = startApplication();
    HotkeyManager& manager = *start->manager;
    ASSERT_EQ(bind(manager, CarbonModifier::control | CarbonModifier::option), QStringLiteral("Ctrl+Alt+Space"));
    ASSERT_TRUE(plasma().portal().restartFrontend());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager.desktopBinding().state == State::failed; }));
    manager.askDesktopAgain();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        const State state = manager.desktopBinding().state;
        return state != State::asking && state != State::none;
    }));
    EXPECT_EQ(manager.desktopBinding().state, State::bound) << manager.registrationMessage().toStdString();
    ASSERT_NO_FATAL_FAILURE(pressToggles(QStringLiteral("Ctrl+Alt+Space")));
}

INSTANTIATE_TEST_SUITE_P(Backends, WaylandRealPlasma, ::testing::Values("kde"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Backends, WaylandPlasma, ::testing::Values("stand_in", "kde"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

#include "WaylandPlasmaTest.moc"
