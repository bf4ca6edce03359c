// The recorder receiving real key presses from the X server (Qt on xcb, keys sent with XTest).
#include "HotkeyTestDoubles.h"
#include "XTestKeyboard.h"

#include "hotkeys/HotkeyManager.h"
#include "platform/Defaults.h"
#include "support/TestEnvironment.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

// The recorder must be the active Qt window on xcb, because the XTest presses go to whichever
// window the X server gives the keyboard focus to.
TEST(RecorderX11Test, StoresCombinationsTypedOnTheKeyboard) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Qt on the X server";
    // Recording writes into this store and into the shared manager; the fakes keep the test from
    // grabbing real system hotkeys.
    Defaults defaults;
    Defaults::setStandardForTesting(&defaults);
    FakeGlobalHotkeysState hotkeysState;
    FakeKeyEventMonitorState monitorState;
    HotkeyManager manager(std::make_unique<FakeGlobalHotkeys>(hotkeysState),
                          std::make_unique<FakeKeyEventMonitor>(monitorState));
    HotkeyManager::setSharedForTesting(&manager);

    CustomSpeechHotkeyRecorder recorder;
    recorder.show();
    recorder.activateWindow();
    // Without this wait, the first synthesized keys could reach a window that is not yet focused,
    // and nothing would be recorded.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder.isActiveWindow(); }));

    // Each case gives the modifier keysyms to hold, the key tapped while they are held, and the
    // key code, flags and text the recorder is expected to store.
    struct Case {
        QList<const char*> modifiers;
        const char* key;
        int keyCode;
        quint64 flags;
        const char* display;
    } cases[] = {
        {{"Control_L", "Alt_L"}, "k", 40, ModifierFlag::control | ModifierFlag::option, "Ctrl + Alt + K"},
        {{"Shift_L", "Super_L"}, "1", 18, ModifierFlag::shift | ModifierFlag::command, "Shift + Super + 1"},
        {{"Menu"}, "F5", 96, ModifierFlag::function, "Menu + F5"},
    };
    XTestKeyboard keyboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        // Recording is started again for each case because the wait below expects it to stop once
        // a combination has been taken.
        recorder.startRecording();
        for (const char* modifier : c.modifiers) keyboard.press(modifier);
        keyboard.tap(c.key);
        for (const char* modifier : c.modifiers) keyboard.release(modifier);
        // On a timeout, the recorder's message is printed to show why nothing was stored.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !recorder.isRecording(); }))
            << recorder.message().toStdString();
        EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyKeyCode")), c.keyCode);
        EXPECT_EQ(quint64(defaults.integer(QStringLiteral("CustomSpeechHotkeyModifiers"))), c.flags);
        EXPECT_EQ(recorder.display().toStdString(), c.display);
        // A stored combination also selects preset 8, the recorded hotkey.
        EXPECT_EQ(defaults.integer(QStringLiteral("SelectedShortcutIndex")), 8);
    }
    // The shared pointers are cleared before the stack objects they point to go out of scope.
    HotkeyManager::setSharedForTesting(nullptr);
    Defaults::setStandardForTesting(nullptr);
}
}  // namespace
