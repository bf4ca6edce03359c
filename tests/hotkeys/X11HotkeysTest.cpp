// The hotkeys on the real X server of the test session, driven with XTest.
#include "XTestKeyboard.h"

#include "app/SpeechHotkeyRegistration.h"
#include "hotkeys/HotkeyManager.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/hotkeys/DesktopHotkeyPanel.h"
#include "platform/Defaults.h"
#include "platform/linux/XTestKeySynthesizer.h"
#include "support/TestEnvironment.h"

#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {
using namespace std::chrono_literals;

// A top-level window of another program that has the keyboard focus, and the key presses
// it receives.
class FocusedWindow {
public:
    FocusedWindow() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 10, 10, 100, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        m_ready = focus == m_window;
    }
    ~FocusedWindow() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool isReady() const { return m_ready; }
    void clear() {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }
    // Whether a press of the key typed last on `keyboard` arrived: seen once a press of F12,
    // typed after it, has arrived (the server hands on key presses in the order they come).
    bool receivedKey(const char* keysymName, XTestKeyboard& keyboard) {
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
        const KeyCode marker = XKeysymToKeycode(m_display, XStringToKeysym("F12"));
        keyboard.tap("F12");
        bool received = false;
        const bool marked = TestEnvironment::waitUntil([&] {
            XSync(m_display, False);
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != KeyPress) continue;
                if (event.xkey.keycode == code) received = true;
                if (event.xkey.keycode == marker) return true;
            }
            return false;
        });
        EXPECT_TRUE(marked) << "the F12 typed after the key arrives";
        return received;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_ready = false;
};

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
        return TestEnvironment::waitUntil([&] { return calls.size() >= expected.size(); }) && calls == expected;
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
    {
        // General shows it where a user looks, in the look of a key the desktop did not give.
        HotkeyManager::setSharedForTesting(manager.get());
        DesktopHotkeyPanel panel;
        EXPECT_FALSE(panel.isHidden());
        EXPECT_EQ(panel.statusText(), manager->registrationMessage());
        EXPECT_EQ(panel.findChild<PreferencesStyle::ToneLabel*>(QStringLiteral("desktopHotkeyStatus"))->tone(),
                  PreferencesStyle::NamedColor::Orange);
        HotkeyManager::setSharedForTesting(nullptr);
    }
    // A recorded key code that no X11 key has is refused the same way.
    registerPreset(8, 300, qint64(ModifierFlag::control));
    EXPECT_TRUE(manager->registrationMessage().startsWith(QStringLiteral("The system rejected this combination (error 2).")));
    // Nothing of ours stays grabbed: another combination still registers.
    registerPreset(0);
    EXPECT_EQ(manager->registrationMessage(),
              QStringLiteral("Combination registered with the system. Press it to verify that an event arrives."));
    manager->unregister();
}

// The X server says nothing when another program lets a combination go: the refused grab is
// tried again, and only while it stands refused (a timer that runs on would wake the idle
// application).
TEST_F(X11HotkeysTest, ACombinationAnotherProgramLetsGoComesBackByItself) {
    HotkeyManager::setSharedForTesting(manager.get());
    DesktopHotkeyPanel panel;
    const auto* status = panel.findChild<PreferencesStyle::ToneLabel*>(QStringLiteral("desktopHotkeyStatus"));
    const auto* regrab = manager->findChild<QTimer*>(QStringLiteral("regrabTimer"));
    ASSERT_NE(regrab, nullptr);
    XTestKeyboard keyboard;
    const QString registered =
        QStringLiteral("Combination registered with the system. Press it to verify that an event arrives.");

    // Let go while the refused combination is still the chosen one: it is ours, presses arrive.
    XTestKeyboard otherApplication;
    otherApplication.grab("space", ControlMask | Mod1Mask);
    registerPreset(3);
    ASSERT_TRUE(manager->combinationRefused());
    EXPECT_FALSE(manager->registrationSucceeded());
    EXPECT_EQ(status->tone(), PreferencesStyle::NamedColor::Orange);
    otherApplication.ungrab("space", ControlMask | Mod1Mask);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return manager->registrationSucceeded(); }))
        << manager->registrationMessage().toStdString();
    EXPECT_EQ(manager->registrationMessage(), registered);
    EXPECT_FALSE(manager->combinationRefused());
    EXPECT_TRUE(panel.isHidden()) << "General no longer shows the refusal";
    EXPECT_FALSE(regrab->isActive());
    pressCombination(keyboard, {"Control_L", "Alt_L"}, "space");
    EXPECT_TRUE(waitForCalls({QStringLiteral("trigger")})) << calls.join(',').toStdString();

    // Another hotkey chosen while refused: the old combination is no longer tried.
    registerPreset(0);
    otherApplication.grab("space", ControlMask | Mod1Mask);
    registerPreset(3);
    EXPECT_TRUE(regrab->isActive());
    registerPreset(0);
    EXPECT_EQ(manager->registrationMessage(), registered);
    EXPECT_FALSE(regrab->isActive());
    otherApplication.ungrab("space", ControlMask | Mod1Mask);
    manager->unregister();
    HotkeyManager::setSharedForTesting(nullptr);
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

// The monitor on its own: what the paste keystroke of this process sends never arrives,
// the modifiers it lets go of and presses again around it included; keys other programs
// send through the same XTest keyboard do, as a keyboard's do, with modifiers and repeats.
TEST(X11KeyEventMonitorTest, IgnoresOnlyOwnSynthesizedKeysAndFlagsRepeats) {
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

    // Another program (an on-screen keyboard) types through the core XTest keyboard, the
    // same device the paste keystroke goes through.
    XTestKeyboard otherProgram;
    XTestKeySynthesizer paste;
    otherProgram.press("Shift_L");  // held through the paste: let go of and pressed again by it
    // Every paste keystroke: text fields', terminals' and the xterm family's.
    for (PasteKeystroke keystroke :
         {PasteKeystroke::controlV, PasteKeystroke::controlShiftV, PasteKeystroke::shiftInsert}) {
        ASSERT_TRUE(paste.postPasteKeyDown(keystroke));
        ASSERT_TRUE(paste.postPasteKeyUp());
    }
    otherProgram.press("k");
    otherProgram.press("k");
    otherProgram.release("k");
    otherProgram.release("Shift_L");
    otherProgram.tap("F12");
    otherProgram.press("Control_L");
    otherProgram.tap("v");
    otherProgram.release("Control_L");
    // A last F12 marks the end: whatever the keys before it sent has arrived before it.
    otherProgram.tap("F12");
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.count(QStringLiteral("down:111:0:")) == 2; }));
    EXPECT_EQ(events, (QStringList{"flags:56:20000:", "down:40:20000:", "down:40:20000:repeat", "flags:56:0:",
                                   "down:111:0:", "flags:59:40000:", "down:9:40000:", "flags:59:0:", "down:111:0:"}));
    monitor->stop();
}

// Hold to talk and double tap from the XTest keyboard every XTest client shares (on-screen
// keyboards, remote desktops, automation), while the application's own paste keystroke,
// sent through that keyboard during a hold preset on Ctrl, still counts for nothing.
TEST_F(X11HotkeysTest, GesturesFromSyntheticKeyboardsCountButOwnPasteDoesNot) {
    XTestKeyboard keyboard;  // the core XTest keyboard
    XTestKeySynthesizer paste;

    registerPreset(6);  // Ctrl — Hold to Talk
    for (PasteKeystroke keystroke : {PasteKeystroke::controlV, PasteKeystroke::controlShiftV}) {
        ASSERT_TRUE(paste.postPasteKeyDown(keystroke));
        // Held past the hold delay. The paste's keys are dropped before the gesture logic sees
        // them, so no event tells when they arrived: only time shows that they start no hold.
        TestEnvironment::spin(400ms);
        ASSERT_TRUE(paste.postPasteKeyUp());
    }

    // A real hold after the paste: the paste's keys arrived before it and counted for nothing.
    keyboard.press("Control_L");
    EXPECT_TRUE(waitForCalls({QStringLiteral("hold")})) << calls.join(u' ').toStdString();
    EXPECT_EQ(manager->eventCount(), 1);
    keyboard.release("Control_L");
    EXPECT_TRUE(waitForCalls({QStringLiteral("hold"), QStringLiteral("release")}));

    calls.clear();
    registerPreset(5);  // Alt — Hold to Talk
    keyboard.press("Alt_L");
    EXPECT_TRUE(waitForCalls({QStringLiteral("hold")}));
    keyboard.release("Alt_L");
    EXPECT_TRUE(waitForCalls({QStringLiteral("hold"), QStringLiteral("release")}));

    calls.clear();
    registerPreset(7);  // Alt — Double-Tap
    keyboard.tap("Alt_L");
    keyboard.tap("Alt_L");
    EXPECT_TRUE(waitForCalls({QStringLiteral("trigger")}));
    manager->unregister();
}

// While a preset that uses the Fn stand-in is selected, the Menu key goes to the hotkey and
// not to the focused window (where it would open a context menu); another preset gives it
// back.
TEST_F(X11HotkeysTest, MenuKeyIsKeptFromTheFocusedWindowWhileAnFnPresetIsSelected) {
    FocusedWindow window;
    ASSERT_TRUE(window.isReady());
    XTestKeyboard keyboard;

    const struct {
        int preset;
        QVariant keyCode, modifiers;
        bool windowGetsMenu;
    } cases[] = {
        {4, {}, {}, false},                                  // Menu — Hold to Talk
        {5, {}, {}, true},                                   // Alt — Hold to Talk
        {8, 40, qint64(ModifierFlag::function), false},      // a recorded Menu + K
        {3, {}, {}, true},                                   // Ctrl + Alt + Space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset);
        registerPreset(c.preset, c.keyCode, c.modifiers);
        window.clear();
        keyboard.tap("Menu");
        EXPECT_EQ(window.receivedKey("Menu", keyboard), c.windowGetsMenu);
    }

    // The hold itself still works while the key is kept from the window.
    calls.clear();
    registerPreset(4);
    window.clear();
    keyboard.press("Menu");
    EXPECT_TRUE(waitForCalls({QStringLiteral("hold")}));
    keyboard.release("Menu");
    EXPECT_TRUE(waitForCalls({QStringLiteral("hold"), QStringLiteral("release")}));
    EXPECT_FALSE(window.receivedKey("Menu", keyboard));
    manager->unregister();
    keyboard.tap("Menu");
    EXPECT_TRUE(window.receivedKey("Menu", keyboard)) << "unregistering gives the key back";
}
}  // namespace
