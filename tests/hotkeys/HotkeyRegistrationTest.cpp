// Registration of system-wide combinations and Fn combinations, and the presets' mapping
// onto the three kinds of registration (on fake backends).
#include "HotkeyManagerFixture.h"

#include "app/SpeechHotkeyRegistration.h"
#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QCoreApplication>

namespace {
using Behavior = HotkeyManager::ModifierShortcutBehavior;
using CarbonRegistrationTest = HotkeyManagerFixture;

// Registering the same combination twice must reach the backend both times, which the fake shows
// as two successful registrations, and the handler must end up installed.
TEST_F(CarbonRegistrationTest, RegistersOnceAndTriggersThroughTheMainQueue) {
    manager->registerCarbonHotKey(49, 0x1800);
    manager->registerCarbonHotKey(49, 0x1800);
    EXPECT_TRUE(hotkeys.registered);
    EXPECT_TRUE(hotkeys.handlerInstalled);
    EXPECT_EQ(hotkeys.registrations, 2);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Combination registered with the system. Press it to verify that an event arrives."));

    // Calling the stored handler stands in for the system reporting a press. The manager must not
    // call back synchronously, so the trigger shows up only after processEvents runs the queued
    // delivery.
    hotkeys.handler();
    EXPECT_TRUE(calls.isEmpty()) << "delivered on the main queue, not inside the event source";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList{QStringLiteral("trigger")});
    EXPECT_TRUE(manager->lastDetectedGesture().startsWith(QStringLiteral("Press-and-release combination received at ")));
}

TEST_F(CarbonRegistrationTest, ARefusedCombinationIsReportedWithItsStatusAndLeavesNothing) {
    QStringList lines;
    // The sink captures lines by reference. It is reset right after the call under test, so no
    // sink outlives the local list.
    Log::setSinkForTesting([&](const QString& line) { lines << line; });
    hotkeys.registerStatus = 10;  // BadAccess: another client grabbed it
    manager->registerCarbonHotKey(49, 0x800);
    Log::setSinkForTesting(nullptr);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("The system rejected this combination (error 10). Another app or system shortcut may own it. "
                             "Choose a different hotkey."));
    // The registration was refused, so the manager must not go on to install the event handler.
    EXPECT_FALSE(hotkeys.handlerInstalled);
    EXPECT_TRUE(lines.contains(QStringLiteral("Error: the hotkey could not be registered (status 10)")));
}

TEST_F(CarbonRegistrationTest, AFailedListenerTakesTheCombinationBack) {
    QStringList lines;
    Log::setSinkForTesting([&](const QString& line) { lines << line; });
    // A nonzero handler status makes installHandler fail after registerHotKey succeeded. The
    // expectation that registered ends false requires the manager to unregister the half-finished
    // combination.
    hotkeys.handlerStatus = 7;
    manager->registerCarbonHotKey(17, 0x900);
    Log::setSinkForTesting(nullptr);
    EXPECT_TRUE(lines.contains(QStringLiteral("Error: the hotkey's event listener could not start (status 7)")));
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Hotkey registered, but its event listener failed (error 7)."));
    EXPECT_FALSE(hotkeys.registered);
}

// With both fakes unavailable, all three kinds of registration give the same message, and neither
// backend is left registered or running.
TEST_F(CarbonRegistrationTest, WithoutX11EveryKindSaysSo) {
    hotkeys.available = false;
    monitor.available = false;
    manager->registerCarbonHotKey(49, 0x1800);
    EXPECT_EQ(manager->registrationMessage(), HotkeyManager::needsX11Message());
    manager->registerFnCombination(40, ModifierFlag::function);
    EXPECT_EQ(manager->registrationMessage(), HotkeyManager::needsX11Message());
    manager->registerModifierShortcut(ModifierFlag::option, Behavior::holdToTalk);
    EXPECT_EQ(manager->registrationMessage(), HotkeyManager::needsX11Message());
    EXPECT_FALSE(hotkeys.registered);
    EXPECT_FALSE(monitor.running);
}

using FnCombinationTest = HotkeyManagerFixture;

TEST_F(FnCombinationTest, MatchesOnlyTheExactChord) {
    // Caps Lock is part of the registered chord, yet the cases show it is ignored on both sides.
    // Fn alone and Fn with Caps Lock both fire, while any other extra modifier, another key or an
    // auto-repeat does not.
    manager->registerFnCombination(40, ModifierFlag::function | ModifierFlag::capsLock);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Menu combination listener active. Test the keys: the system may intercept Menu shortcuts."));
    struct Case {
        const char* name;
        quint16 keyCode;
        quint64 flags;
        bool repeat;
        bool fires;
    } cases[] = {
        {"Fn+K", 40, ModifierFlag::function, false, true},
        {"Fn+K with Caps Lock", 40, ModifierFlag::function | ModifierFlag::capsLock, false, true},
        {"Fn+Shift+K", 40, ModifierFlag::function | ModifierFlag::shift, false, false},
        {"K alone", 40, 0, false, false},
        {"Fn+J", 38, ModifierFlag::function, false, false},
        {"auto-repeat of Fn+K", 40, ModifierFlag::function, true, false},
    };
    for (const Case& c : cases) {
        // Each case clears the recorded calls, so the count reflects only that case's single
        // event.
        calls.clear();
        KeyEvent event;
        event.keyCode = c.keyCode;
        event.modifierFlags = c.flags;
        event.isARepeat = c.repeat;
        // send delivers only while the monitor runs, so a firing case also proves that
        // registration started the monitor.
        monitor.send(event);
        EXPECT_EQ(calls.size(), c.fires ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(manager->lastDetectedGesture().startsWith(QStringLiteral("Menu combination received at ")));
}

TEST_F(FnCombinationTest, UntrustedSessionIsReported) {
    // An untrusted monitor still lets the registration go ahead, but the message explains what is
    // needed and accessibilityGranted reports false.
    monitor.trusted = false;
    manager->registerFnCombination(40, ModifierFlag::function);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Menu combinations require the X server's XInput2 and XTest extensions. Enable them, then "
                             "test the keys."));
    EXPECT_FALSE(manager->accessibilityGranted());
}

// The stored choice → what gets registered.
class PresetRegistrationTest : public HotkeyManagerFixture {
protected:
    void SetUp() override {
        HotkeyManagerFixture::SetUp();
        // The global defaults are pointed at the fixture's own object so that registerSpeechHotkey
        // reads what each case stores. TearDown clears the pointer so no later test sees this
        // object after it is destroyed.
        Defaults::setStandardForTesting(&defaults);
    }
    void TearDown() override { Defaults::setStandardForTesting(nullptr); }
    Defaults defaults;
};

// Presets 0 to 3 register a fixed combination, 4 to 7 watch a single modifier, and 8 uses the
// recorded custom keys. 9 and -1 fall back to the same registration as 1, and nothing stored falls
// back to the same registration as 3. For preset 8, key 40 with Control and Option becomes key 40
// with mask 0x1800, while Fn becomes an Fn combination. A missing key, key 70000 (beyond a 16-bit
// key code) or modifiers of -5 register nothing.
TEST_F(PresetRegistrationTest, EachPresetRegistersItsKind) {
    enum Kind { carbon, modifier, fn, none };
    struct Case {
        QVariant preset;
        QVariant keyCode;
        QVariant modifiers;
        Kind kind;
        quint32 expectedKey;
        quint64 expectedModifiers;  // Carbon mask, or the watched modifier flag
        std::optional<Behavior> behavior;
    } cases[] = {
        {0, {}, {}, carbon, 49, 0x800, {}},
        {1, {}, {}, carbon, 17, 0x900, {}},
        {2, {}, {}, carbon, 17, 0xA00, {}},
        {3, {}, {}, carbon, 49, 0x1800, {}},
        {{}, {}, {}, carbon, 49, 0x1800, {}},  // nothing stored: the default preset
        {4, {}, {}, modifier, 0, ModifierFlag::function, Behavior::holdToTalk},
        {5, {}, {}, modifier, 0, ModifierFlag::option, Behavior::holdToTalk},
        {6, {}, {}, modifier, 0, ModifierFlag::control, Behavior::holdToTalk},
        {7, {}, {}, modifier, 0, ModifierFlag::option, Behavior::doubleTap},
        {9, {}, {}, carbon, 17, 0x900, {}},
        {-1, {}, {}, carbon, 17, 0x900, {}},
        {8, 40, qint64(ModifierFlag::control | ModifierFlag::option), carbon, 40, 0x1800, {}},
        {8, 40, qint64(ModifierFlag::function), fn, 40, 0, {}},
        {8, {}, {}, none, 0, 0, {}},
        {8, 70000, qint64(ModifierFlag::control), none, 0, 0, {}},
        {8, 40, -5, none, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset.toString().toStdString() << " key "
                                        << c.keyCode.toString().toStdString());
        // Every case writes all three keys, so nothing stored by an earlier case leaks into the
        // next.
        defaults.set(QStringLiteral("SelectedShortcutIndex"), c.preset);
        defaults.set(QStringLiteral("CustomSpeechHotkeyKeyCode"), c.keyCode);
        defaults.set(QStringLiteral("CustomSpeechHotkeyModifiers"), c.modifiers);
        // Only the hotkey fake is reset between cases. monitor.running therefore has to be
        // switched off by registerSpeechHotkey itself whenever a case needs no monitor.
        hotkeys = {};
        registerSpeechHotkey(*manager, defaults);

        EXPECT_EQ(hotkeys.registered, c.kind == carbon);
        EXPECT_EQ(monitor.running, c.kind == modifier || c.kind == fn);
        // The Fn stand-in is kept from the focused window exactly while a preset uses it.
        EXPECT_EQ(monitor.functionKeyCaptured,
                  c.kind == fn || (c.kind == modifier && c.expectedModifiers == ModifierFlag::function));
        if (c.kind == carbon) {
            EXPECT_EQ(hotkeys.keyCode, c.expectedKey);
            EXPECT_EQ(hotkeys.modifiers, c.expectedModifiers);
        }
        if (c.kind == modifier) {
            // The watched modifier held alone gives a hold (hold presets) or, tapped twice, a trigger.
            calls.clear();
            // The modifier is held alone and then let go. A double-tap preset needs press,
            // release, press with no time passing, while a hold preset needs 0.2 s, which is past
            // the 0.18 s delay the gesture tables show a hold waiting for.
            flags = 0;
            KeyEvent press;
            press.type = KeyEvent::Type::flagsChanged;
            press.modifierFlags = c.expectedModifiers;
            KeyEvent release = press;
            release.modifierFlags = 0;
            monitor.send(press);
            if (*c.behavior == Behavior::doubleTap) {
                monitor.send(release);
                monitor.send(press);
                EXPECT_EQ(calls, QStringList{QStringLiteral("trigger")});
            } else {
                clock.advance(0.2);
                EXPECT_EQ(calls, QStringList{QStringLiteral("hold")});
            }
            // Letting the modifier go ends the gesture, so the next case starts with nothing held.
            monitor.send(release);
        }
        if (c.kind == fn) {
            calls.clear();
            KeyEvent chord;
            // An Fn combination fires on a plain key event that carries the recorded key and the
            // Fn flag.
            chord.keyCode = quint16(c.expectedKey);
            chord.modifierFlags = ModifierFlag::function;
            monitor.send(chord);
            EXPECT_EQ(calls, QStringList{QStringLiteral("trigger")});
        }
        if (c.kind == none) {
            // Every rejected custom recording, whether missing, out of range or negative, gives
            // this same message.
            EXPECT_EQ(manager->registrationMessage(),
                      QStringLiteral("No custom combination recorded. Click Record, then press your desired keys."));
        }
    }
}
}  // namespace

namespace {
// Another program holding the Fn stand-in costs only the capture: the hotkey still works.
TEST_F(PresetRegistrationTest, AnFnPresetWorksWhenTheStandInCannotBeCaptured) {
    QStringList lines;
    Log::setSinkForTesting([&](const QString& line) { lines << line; });
    monitor.captureRefused = true;
    defaults.set(QStringLiteral("SelectedShortcutIndex"), 4);
    registerSpeechHotkey(*manager, defaults);
    Log::setSinkForTesting(nullptr);
    EXPECT_TRUE(monitor.running);
    EXPECT_FALSE(monitor.functionKeyCaptured);
    EXPECT_TRUE(lines.contains(QStringLiteral("Warning: another program holds the key that stands in for Fn")));
    KeyEvent press;
    press.type = KeyEvent::Type::flagsChanged;
    press.modifierFlags = ModifierFlag::function;
    monitor.send(press);
    clock.advance(0.2);
    EXPECT_EQ(calls, QStringList{QStringLiteral("hold")});
}

// Without a display the real backends refuse, and the message says why; a Wayland session
// (even with Xwayland's display) leaves the keys to the desktop instead of grabbing them.
TEST(HotkeysWithoutX11Test, RegistrationExplainsThatX11IsNeeded) {
    // Both variables are saved and restored at the end. Session 0 has no display at all; session 1
    // has a display together with a Wayland socket name.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    for (int session = 0; session < 2; ++session) {
        if (session == 0) {
            qunsetenv("DISPLAY");
        } else {
            // ":0" is used only when no display was set to begin with, so session 1 always has
            // some display value.
            qputenv("DISPLAY", display.isEmpty() ? QByteArray(":0") : display);
            qputenv("WAYLAND_DISPLAY", "wayland-0");
        }
        // The real backends are used here, so the outcome depends on the environment that was just
        // set.
        HotkeyManager manager(GlobalHotkeys::create(), KeyEventMonitor::create());
        if (session == 1) {
            // Under Wayland only the desktop binding is checked, and nothing is registered.
            EXPECT_TRUE(manager.isBoundByDesktop());
            continue;
        }
        manager.registerCarbonHotKey(49, 0x1800);
        EXPECT_EQ(manager.registrationMessage(), HotkeyManager::needsX11Message()) << session;
        manager.registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::holdToTalk);
        EXPECT_EQ(manager.registrationMessage(), HotkeyManager::needsX11Message()) << session;
    }
    // A saved value that is empty is restored by unsetting the variable rather than setting it to
    // an empty string.
    if (display.isEmpty()) qunsetenv("DISPLAY");
    else qputenv("DISPLAY", display);
    if (wayland.isEmpty()) qunsetenv("WAYLAND_DISPLAY");
    else qputenv("WAYLAND_DISPLAY", wayland);
}
}  // namespace
