// The hold-to-talk and double-tap state tables, driven by synthetic events on a manual clock.
#include "HotkeyManagerFixture.h"

namespace {
using Behavior = HotkeyManager::ModifierShortcutBehavior;

// expectedCalls lists the callback names the fixture records, in order and separated by spaces. An
// empty string means no callback at all.
struct GestureCase {
    const char* name;
    quint64 modifier;
    Behavior behavior;
    const char* script;
    const char* expectedCalls;
};

// gtest uses this to print a failing case by its name instead of dumping the raw bytes of the
// struct.
void PrintTo(const GestureCase& gestureCase, std::ostream* out) { *out << gestureCase.name; }

class ModifierGestureTest : public HotkeyManagerFixture, public ::testing::WithParamInterface<GestureCase> {};

// Each case registers its modifier and behaviour on a fresh fixture, plays its script, and
// compares the recorded calls joined by spaces.
TEST_P(ModifierGestureTest, FollowsTheStateTable) {
    const GestureCase& gesture = GetParam();
    manager->registerModifierShortcut(gesture.modifier, gesture.behavior);
    play(QString::fromUtf8(gesture.script));
    const QString expected = QString::fromUtf8(gesture.expectedCalls);
    EXPECT_EQ(calls.join(QLatin1Char(' ')).toStdString(), expected.toStdString());
    // "lost" is recorded as a call but is not counted as an event. For "hold release lost hold
    // release", five names minus one "lost" gives an expected count of 4.
    EXPECT_EQ(manager->eventCount(), qint64(expected.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() -
                                            calls.count(QStringLiteral("lost"))));
}

// Short aliases keep the case tables readable.
constexpr quint64 kOption = ModifierFlag::option;
constexpr quint64 kFunction = ModifierFlag::function;
constexpr quint64 kControl = ModifierFlag::control;

// Case names contain spaces, which gtest does not allow in test names, so each instantiation names
// its cases by index. The table shows a hold firing at exactly 0.18 s, while 0.1 s gives nothing.
// A modifier pressed before the watched one blocks the hold, and a key within the delay cancels
// it, but a key after the hold began does not.
INSTANTIATE_TEST_SUITE_P(
    HoldToTalk, ModifierGestureTest,
    ::testing::Values(
        GestureCase{"short tap gives nothing", kOption, Behavior::holdToTalk, "+opt t0.1 -opt t1", ""},
        GestureCase{"held one second", kOption, Behavior::holdToTalk, "+opt t1 -opt", "hold release"},
        GestureCase{"hold starts at exactly the delay", kOption, Behavior::holdToTalk, "+opt t0.18", "hold"},
        GestureCase{"Shift first blocks the hold", kOption, Behavior::holdToTalk, "+shift +opt t1 -shift t1 -opt",
                    ""},
        GestureCase{"key within the delay cancels", kOption, Behavior::holdToTalk, "+opt t0.1 key t1 -opt", ""},
        GestureCase{"key after the hold began keeps it", kOption, Behavior::holdToTalk, "+opt t0.2 key t1 -opt",
                    "hold release"},
        GestureCase{"repeated release reports once", kOption, Behavior::holdToTalk, "+opt t0.2 -opt -opt",
                    "hold release"},
        GestureCase{"other modifier changing while held", kOption, Behavior::holdToTalk,
                    "+opt t0.2 +shift -shift t0.1 -opt", "hold release"},
        GestureCase{"Fn stand-in held", kFunction, Behavior::holdToTalk, "+fn t0.3 -fn", "hold release"},
        GestureCase{"Control held twice", kControl, Behavior::holdToTalk, "+ctrl t0.2 -ctrl +ctrl t0.2 -ctrl",
                    "hold release hold release"},
        GestureCase{"a held key's dictation ended another way: its release ends nothing more", kFunction,
                    Behavior::holdToTalk, "+fn t0.3 ended t1 -fn t1 +fn t0.3 -fn", "hold hold release"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Holds from the commands of a key binding, whose release may be lost (the binding runs it
// only when no other key came between) or overtaken by the next press (each command is a
// process of its own). A press taking over a hold whose release was lost goes on with its
// dictation; its release ends it and tells why ("lost").
INSTANTIATE_TEST_SUITE_P(
    HoldCommands, ModifierGestureTest,
    ::testing::Values(
        GestureCase{"a tap's release overtaken by the next press, arriving 10 ms after it", kFunction,
                    Behavior::holdToTalk, "press@0 t0.1 press@0.1 t0.01 release@0.05 t1 release@1.11", "hold release"},
        GestureCase{"a tap's release overtaken by the next press, arriving 50 ms after it", kFunction,
                    Behavior::holdToTalk, "press@0 t0.1 press@0.1 t0.05 release@0.05 t1 release@1.15", "hold release"},
        GestureCase{"a tap's release overtaken by the next press, arriving once its hold began", kFunction,
                    Behavior::holdToTalk, "press@0 t0.1 press@0.1 t0.5 release@0.05 t1", "hold"},
        GestureCase{"a tap's release overtaken by the next press, arriving 3 s after it", kFunction,
                    Behavior::holdToTalk, "press@0 t0.1 press@0.1 t3 release@0.05", "hold"},
        GestureCase{"a hold's release overtaken by the next press", kFunction, Behavior::holdToTalk,
                    "press@0 t0.5 press@0.5 t0.01 release@0.4 t1", "hold"},
        GestureCase{"a hold's release overtaken by the next press: that press's release tells of nothing lost",
                    kFunction, Behavior::holdToTalk, "press@0 t0.5 press@0.5 t0.01 release@0.4 t1 release@1.5",
                    "hold release"},
        GestureCase{"a late release of its own hold still ends it", kFunction, Behavior::holdToTalk,
                    "press@0 t3 release@0.5", "hold release"},
        GestureCase{"a press after a lost release goes on with the dictation while held", kFunction,
                    Behavior::holdToTalk, "press@0 t1 press@1 t2", "hold"},
        GestureCase{"the release of that press ends the dictation and tells why, once", kFunction,
                    Behavior::holdToTalk, "press@0 t1 press@1 t0.5 release@1.5 t1 press@2.5 t0.3 release@2.8",
                    "hold release lost hold release"},
        GestureCase{"a lost hold whose dictation ended another way: the next press holds afresh", kFunction,
                    Behavior::holdToTalk, "press@0 t1 ended t1 press@2 t0.5 release@2.5", "hold hold release"},
        GestureCase{"a lost hold whose dictation ended another way, then a tap", kFunction, Behavior::holdToTalk,
                    "press@0 t1 ended t1 press@2 t0.1 release@2.1 t1", "hold"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The double-tap window is inclusive: a 0.35 s gap triggers, while a 0.36 s gap makes the second
// press a new first tap. A trigger uses up the armed tap, so four quick taps give two triggers.
// Caps Lock and keys between the taps change nothing, but Shift on the second press, or a key
// during the first tap, prevents the trigger.
INSTANTIATE_TEST_SUITE_P(
    DoubleTap, ModifierGestureTest,
    ::testing::Values(
        GestureCase{"gap of exactly the window", kOption, Behavior::doubleTap, "+opt -opt t0.35 +opt", "trigger"},
        GestureCase{"gap just over the window starts a new first tap", kOption, Behavior::doubleTap,
                    "+opt -opt t0.36 +opt -opt t0.2 +opt", "trigger"},
        GestureCase{"second press with Shift", kOption, Behavior::doubleTap, "+opt -opt t0.1 +shift +opt", ""},
        GestureCase{"Option+K as the first tap does not arm", kOption, Behavior::doubleTap,
                    "+opt key -opt t0.1 +opt", ""},
        GestureCase{"four quick taps give two triggers", kOption, Behavior::doubleTap,
                    "+opt -opt t0.1 +opt -opt t0.1 +opt -opt t0.1 +opt -opt", "trigger trigger"},
        GestureCase{"first tap held long", kOption, Behavior::doubleTap, "+opt t5 -opt t0.1 +opt", "trigger"},
        GestureCase{"key between the taps does not disarm", kOption, Behavior::doubleTap,
                    "+opt -opt t0.1 key +opt", "trigger"},
        GestureCase{"press with Shift while armed does not re-arm", kOption, Behavior::doubleTap,
                    "+opt -opt t0.3 +shift +opt -opt -shift t0.1 +opt", ""},
        GestureCase{"Caps Lock is no hotkey modifier", kOption, Behavior::doubleTap, "+caps +opt -opt t0.1 +opt",
                    "trigger"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

using ModifierGestureLifecycleTest = HotkeyManagerFixture;

// Registering another kind while a hold is active drops the hold without a release callback and
// leaves the count at 1. unregister then resets both texts and stops the monitor.
TEST_F(ModifierGestureLifecycleTest, UnregisterEndsAHoldSilentlyAndKeepsTheCount) {
    manager->registerModifierShortcut(ModifierFlag::option, Behavior::holdToTalk);
    play(QStringLiteral("+opt t0.2"));
    ASSERT_EQ(calls, QStringList{QStringLiteral("hold")});
    EXPECT_TRUE(manager->lastDetectedGesture().startsWith(QStringLiteral("Modifier hold received at ")));

    manager->registerCarbonHotKey(49, 0x800);  // another preset while holding
    play(QStringLiteral("-opt t1"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("hold")});
    EXPECT_EQ(manager->eventCount(), 1);
    manager->unregister();
    EXPECT_EQ(manager->lastDetectedGesture(), QStringLiteral("No hotkey received yet."));
    EXPECT_EQ(manager->registrationMessage(), QStringLiteral("Changing hotkey…"));
    EXPECT_FALSE(monitor.running);
}

TEST_F(ModifierGestureLifecycleTest, AGestureWithoutCallbacksIsStillCounted) {
    // With no trigger callback, a double-tap must still emit eventCountChanged exactly once and
    // update the detected-gesture text.
    manager->onTrigger = nullptr;
    QList<qint64> counts;
    QObject::connect(manager.get(), &HotkeyManager::eventCountChanged, [&](qint64 count) { counts << count; });
    manager->registerModifierShortcut(ModifierFlag::option, Behavior::doubleTap);
    play(QStringLiteral("+opt -opt t0.1 +opt"));
    EXPECT_EQ(counts, QList<qint64>{1});
    EXPECT_TRUE(manager->lastDetectedGesture().startsWith(QStringLiteral("Double-tap received at ")));
}

TEST_F(ModifierGestureLifecycleTest, RegistrationMessagesFollowTheListenerAndTrust) {
    struct Case {
        bool canStart;
        bool trusted;
        const char* message;
    } cases[] = {
        {true, true, "Modifier listener active. Hold or double-tap the key to verify an event arrives."},
        {true, false, "The X server's XInput2 and XTest extensions are required for modifier-only hotkeys. Enable "
                      "them, then restart The Vellicor."},
        {false, true, "The global modifier listener could not start. Check the X server's XInput2 extension and "
                      "restart The Vellicor."},
    };
    // The same manager is registered again for each case. accessibilityGranted follows trust
    // alone, even when the listener could not start.
    for (const Case& c : cases) {
        monitor.canStart = c.canStart;
        monitor.trusted = c.trusted;
        manager->registerModifierShortcut(ModifierFlag::control, Behavior::holdToTalk);
        EXPECT_EQ(manager->registrationMessage().toStdString(), c.message);
        EXPECT_EQ(manager->accessibilityGranted(), c.trusted);
    }
}
}  // namespace
