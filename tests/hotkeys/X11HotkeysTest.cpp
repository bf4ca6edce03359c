// The hotkeys on the real X server of the test session, driven with XTest.
#include "XTestKeyboard.h"

#include "app/SpeechHotkeyRegistration.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <X11/X.h>

namespace {
using namespace std::chrono_literals;

class X11HotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the X server of tools/with-services";
        Defaults::setStandardForTesting(&defaults);
        manager = std::make_unique<HotkeyManager>(GlobalHotkeys::create(), KeyEventMonitor::create());
        manager->onTrigger = [this] { calls << QStringLiteral("trigger"); };
        manager->onHoldStarted = [this] { calls << QStringLiteral("hold"); };
        manager->onHoldEnded = [this] { calls << QStringLiteral("release"); };
    }
    void TearDown() override { Defaults::setStandardForTesting(nullptr); }

    void registerPreset(int preset, QVariant keyCode = {}, QVariant modifiers = {}) {
        defaults.set(QStringLiteral("SelectedShortcutIndex"), preset);
        defaults.set(QStringLiteral("CustomSpeechHotkeyKeyCode"), keyCode);
        defaults.set(QStringLiteral("CustomSpeechHotkeyModifiers"), modifiers);
        registerSpeechHotkey(*manager, defaults);
    }
    bool waitForCalls(const QStringList& expected) {
        return TestEnvironment::waitUntil([&] { return calls.size() >= expected.size(); }, 10s) && calls == expected;
    }
    // Presses the modifiers, the key twice (the second press is an auto-repeat), then lets go.
    void pressCombination(XTestKeyboard& keyboard, const QList<const char*>& modifiers, const char* key) {
        for (const char* modifier : modifiers) keyboard.press(modifier);
        keyboard.press(key);
        keyboard.press(key);
        keyboard.release(key);
        for (const char* modifier : modifiers) keyboard.release(modifier);
    }

    Defaults defaults;
    std::unique_ptr<HotkeyManager> manager;
    QStringList calls;
};

TEST_F(X11HotkeysTest, EveryCombinationPresetFiresOncePerPress) {
    struct Case {
        int preset;
        QVariant keyCode, modifiers;
        QList<const char*> keys;
        const char* key;
    } cases[] = {
        {0, {}, {}, {"Alt_L"}, "space"},
        {1, {}, {}, {"Alt_L", "Super_L"}, "t"},
        {2, {}, {}, {"Alt_L", "Shift_L"}, "t"},
        {3, {}, {}, {"Control_L", "Alt_L"}, "space"},
        {8, 40, qint64(ModifierFlag::control | ModifierFlag::option), {"Control_L", "Alt_L"}, "k"},
    };
    XTestKeyboard keyboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset);
        calls.clear();
        registerPreset(c.preset, c.keyCode, c.modifiers);
        ASSERT_EQ(manager->registrationMessage(),
                  QStringLiteral("Combination registered with the system. Press it to verify that an event arrives."));
        pressCombination(keyboard, c.keys, c.key);
        pressCombination(keyboard, c.keys, c.key);
        // Events arrive in order: had the auto-repeat counted, a third call would precede the second.
        EXPECT_TRUE(waitForCalls({QStringLiteral("trigger"), QStringLiteral("trigger")})) << calls.join(',').toStdString();
        EXPECT_EQ(manager->eventCount(), 2 * (&c - cases + 1));
    }
    manager->unregister();
}

TEST_F(X11HotkeysTest, LockKeysChangeNothing) {
    XTestKeyboard keyboard;
    registerPreset(3);
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        calls.clear();
        keyboard.tap(lock);
        if (QByteArray(lock) == "Num_Lock") {
            EXPECT_TRUE(keyboard.numLockIsOn());
        }
        pressCombination(keyboard, {"Control_L", "Alt_L"}, "space");
        EXPECT_TRUE(waitForCalls({QStringLiteral("trigger")}));
        keyboard.tap(lock);
    }
    manager->unregister();
}

TEST_F(X11HotkeysTest, CombinationsTheServerRefusesAreRejected) {
    XTestKeyboard otherApplication;
    otherApplication.grab("space", ControlMask | Mod1Mask);
    registerPreset(3);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("The system rejected this combination (error 10). Another app or system shortcut may own it. "
                             "Choose a different hotkey."));
    // A recorded key code that no X11 key has is refused the same way.
    registerPreset(8, 300, qint64(ModifierFlag::control));
    EXPECT_TRUE(manager->registrationMessage().startsWith(QStringLiteral("The system rejected this combination (error 2).")));
    // Nothing of ours stays grabbed: another combination still registers.
    registerPreset(0);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Combination registered with the system. Press it to verify that an event arrives."));
    manager->unregister();
}

TEST_F(X11HotkeysTest, ModifierPresetsHoldAndDoubleTap) {
    XTestKeyboard keyboard(XTestKeyboard::Device::separate);
    struct Case {
        int preset;
        const char* key;
    } holds[] = {{4, "Menu"}, {5, "Alt_L"}, {6, "Control_L"}};
    for (const Case& c : holds) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset);
        calls.clear();
        registerPreset(c.preset);
        ASSERT_EQ(manager->registrationMessage(),
                  QStringLiteral("Modifier listener active. Hold or double-tap the key to verify an event arrives."));
        keyboard.press(c.key);
        EXPECT_TRUE(waitForCalls({QStringLiteral("hold")}));
        keyboard.release(c.key);
        keyboard.release(c.key);  // a second release, as xdotool sends
        EXPECT_TRUE(waitForCalls({QStringLiteral("hold"), QStringLiteral("release")}));
    }

    calls.clear();
    registerPreset(7);
    keyboard.tap("Alt_L");
    keyboard.tap("Alt_L");
    EXPECT_TRUE(waitForCalls({QStringLiteral("trigger")}));
    manager->unregister();
}

TEST_F(X11HotkeysTest, RecordedFnCombinationFiresOnTheFnStandIn) {
    XTestKeyboard keyboard(XTestKeyboard::Device::separate);
    registerPreset(8, 40, qint64(ModifierFlag::function));
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Menu combination listener active. Test the keys: the system may intercept Menu shortcuts."));
    keyboard.press("Menu");
    keyboard.press("k");
    keyboard.press("k");  // auto-repeat
    keyboard.release("k");
    keyboard.press("Shift_L");
    keyboard.tap("k");  // Fn+Shift+K is another combination
    keyboard.release("Shift_L");
    keyboard.tap("k");
    keyboard.release("Menu");
    EXPECT_TRUE(waitForCalls({QStringLiteral("trigger"), QStringLiteral("trigger")}));
    manager->unregister();
}

// The monitor on its own: what the paste keystroke of this process (the core XTest
// keyboard) sends never arrives; a keyboard's events do, with their modifiers and repeats.
TEST(X11KeyEventMonitorTest, IgnoresOwnSynthesizedKeysAndFlagsRepeats) {
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the X server of tools/with-services";
    std::unique_ptr<KeyEventMonitor> monitor = KeyEventMonitor::create();
    ASSERT_TRUE(monitor->isAvailable());
    EXPECT_TRUE(monitor->accessibilityTrusted());
    QStringList events;
    ASSERT_TRUE(monitor->start([&](const KeyEvent& event) {
        events << QStringLiteral("%1:%2:%3:%4")
                      .arg(event.type == KeyEvent::Type::keyDown ? "down" : "flags")
                      .arg(event.keyCode)
                      .arg(event.modifierFlags, 0, 16)
                      .arg(event.isARepeat ? "repeat" : "");
    }));

    XTestKeyboard paste;  // Ctrl+V the way the clipboard manager synthesizes it
    paste.press("Control_L");
    paste.tap("v");
    paste.release("Control_L");

    XTestKeyboard keyboard(XTestKeyboard::Device::separate);
    keyboard.press("Shift_L");
    keyboard.press("k");
    keyboard.press("k");
    keyboard.release("k");
    keyboard.release("Shift_L");
    keyboard.tap("F12");
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.size() >= 5; }, 10s));
    EXPECT_EQ(events, (QStringList{"flags:56:20000:", "down:40:20000:", "down:40:20000:repeat", "flags:56:0:",
                                   "down:111:0:"}));
    monitor->stop();
}
}  // namespace
