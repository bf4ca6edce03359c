#include "platform/KeyEventMonitor.h"
#include "platform/linux/DesktopHotkeyNames.h"

#include <gtest/gtest.h>

namespace {
using Request = GlobalHotkeys::DesktopRequest;
using Gesture = Request::Gesture;

Request request(Gesture gesture, quint32 keyCode, quint64 flags) {
    Request made;
    made.gesture = gesture;
    made.keyCode = keyCode;
    made.modifierFlags = flags;
    return made;
}

// The presets as a shortcut service is asked for them; what it cannot bind says why.
TEST(DesktopHotkeyNames, ThePresetsInTheFreedesktopShortcutFormat) {
    const struct {
        Request request;
        const char* trigger;  // nullptr: cannot be bound
    } rows[] = {
        {request(Gesture::press, 49, ModifierFlag::control | ModifierFlag::option), "CTRL+ALT+space"},
        {request(Gesture::press, 49, ModifierFlag::option), "ALT+space"},
        {request(Gesture::press, 17, ModifierFlag::option | ModifierFlag::command), "ALT+LOGO+t"},
        {request(Gesture::press, 17, ModifierFlag::option | ModifierFlag::shift), "ALT+SHIFT+t"},
        {request(Gesture::press, 122, 0), "F1"},
        {request(Gesture::hold, 0, ModifierFlag::function), "Menu"},
        {request(Gesture::hold, 0, ModifierFlag::option), nullptr},
        {request(Gesture::hold, 0, ModifierFlag::control), nullptr},
        {request(Gesture::doubleTap, 0, ModifierFlag::option), nullptr},
        {request(Gesture::press, 40, ModifierFlag::function), nullptr},  // Menu as a modifier
        {request(Gesture::press, 0xFFFF, ModifierFlag::control), nullptr},  // no such key
    };
    for (const auto& row : rows) {
        QString whyNot;
        const std::optional<QString> trigger = DesktopHotkeyNames::freedesktopTrigger(row.request, &whyNot);
        SCOPED_TRACE(row.trigger ? row.trigger : "unbindable");
        if (row.trigger) {
            EXPECT_EQ(trigger, QString::fromLatin1(row.trigger));
        } else {
            EXPECT_FALSE(trigger);
            EXPECT_FALSE(whyNot.isEmpty());
        }
    }
}

// The commands a key binding runs, and sway's lines for them; a program path with spaces or
// quotes stays one word for the shell that runs the binding.
TEST(DesktopHotkeyNames, TheCommandsAndSwayLinesForEachGesture) {
    const QString program = QStringLiteral("/usr/bin/vellicor");
    EXPECT_EQ(DesktopHotkeyNames::commands(request(Gesture::press, 49, ModifierFlag::control), program),
              QStringList{QStringLiteral("/usr/bin/vellicor hotkey toggle")});
    EXPECT_EQ(DesktopHotkeyNames::swayBindingLines(request(Gesture::press, 49, ModifierFlag::control | ModifierFlag::option), program),
              QStringList{QStringLiteral("bindsym --no-repeat Ctrl+Mod1+space exec /usr/bin/vellicor hotkey toggle")});
    EXPECT_EQ(DesktopHotkeyNames::swayBindingLines(request(Gesture::press, 40, ModifierFlag::function), program),
              QStringList{QStringLiteral("bindsym --no-repeat Menu+k exec /usr/bin/vellicor hotkey toggle")});
    // The double tap runs on Alt's release only, which sway skips when another key came between.
    EXPECT_EQ(DesktopHotkeyNames::swayBindingLines(request(Gesture::doubleTap, 0, ModifierFlag::option), program),
              QStringList{QStringLiteral("bindsym --release Alt_L exec /usr/bin/vellicor hotkey tap")});
    EXPECT_EQ(DesktopHotkeyNames::commands(request(Gesture::hold, 0, ModifierFlag::function),
                                           QStringLiteral("/home/ann/My Apps/it's/vellicor")),
              (QStringList{QStringLiteral("'/home/ann/My Apps/it'\\''s/vellicor' hotkey press"),
                           QStringLiteral("'/home/ann/My Apps/it'\\''s/vellicor' hotkey release")}));
    EXPECT_TRUE(DesktopHotkeyNames::swayBindingLines(request(Gesture::press, 0xFFFF, 0), program).isEmpty());
}

}  // namespace
