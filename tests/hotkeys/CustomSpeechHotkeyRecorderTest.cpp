// The recorder with key events of this application's own windows (offscreen Qt).
#include "HotkeyTestDoubles.h"

#include "hotkeys/HotkeyManager.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
class CustomSpeechHotkeyRecorderTest : public ::testing::Test {
protected:
    // The shared Defaults, NotificationCenter and HotkeyManager are installed before the window
    // and recorder are built, and the line edit takes focus so that QTest key clicks reach an
    // ordinary widget of this window while the recorder listens.
    void SetUp() override {
        Defaults::setStandardForTesting(&defaults);
        NotificationCenter::setDefaultForTesting(&center);
        HotkeyManager::setSharedForTesting(&manager);
        // Each ShortcutChanged notification bumps changes; the tests compare this count to see
        // when the hotkey was registered again or the selected preset changed.
        center.addObserver(QStringLiteral("ShortcutChanged"), nullptr, [this](const Notification&) { ++changes; });
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        recorder = new CustomSpeechHotkeyRecorder(&window);
        layout->addWidget(field);
        layout->addWidget(recorder);
        window.show();
        field->setFocus();
    }
    // The shared pointers are reset here because the fixture's members are destroyed after
    // TearDown, and no shared pointer may outlive them.
    void TearDown() override {
        HotkeyManager::setSharedForTesting(nullptr);
        NotificationCenter::setDefaultForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }
    // Reads the recorder's first QLabel child; QList::at asserts if the recorder has no label.
    QString shownText() const { return recorder->findChildren<QLabel*>().at(0)->text(); }
    // Finds a button by its exact caption and returns nullptr if none matches, so a caption
    // changing from "Record" to "Cancel" shows whether the recorder is listening.
    QPushButton* button(const QString& text) const {
        for (QPushButton* candidate : recorder->findChildren<QPushButton*>())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }

    Defaults defaults;
    NotificationCenter center;
    FakeGlobalHotkeysState hotkeysState;
    FakeKeyEventMonitorState monitorState;
    // The fake states are declared above the manager, so they already exist when the fakes built
    // here take them.
    HotkeyManager manager{std::make_unique<FakeGlobalHotkeys>(hotkeysState),
                          std::make_unique<FakeKeyEventMonitor>(monitorState)};
    QWidget window;
    QLineEdit* field = nullptr;
    CustomSpeechHotkeyRecorder* recorder = nullptr;
    int changes = 0;
};

TEST_F(CustomSpeechHotkeyRecorderTest, SavesAModifiedKeyAndSelectsTheCustomPreset) {
    // A hotkey is registered first so the test can see it suspended once recording starts.
    manager.registerCarbonHotKey(49, 0x1800);
    ASSERT_NE(button(QStringLiteral("Record")), nullptr);
    EXPECT_FALSE(button(QStringLiteral("Clear"))->isEnabled());
    button(QStringLiteral("Record"))->click();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(hotkeysState.registered) << "the hotkey is suspended while listening";
    EXPECT_EQ(manager.registrationMessage(), QStringLiteral("Changing hotkey…"));
    EXPECT_EQ(shownText(), QStringLiteral("Press your keys…"));
    EXPECT_NE(button(QStringLiteral("Cancel")), nullptr);

    // A key without modifiers is rejected with a hint, listening continues, and the line edit
    // stays empty.
    QTest::keyClick(field, Qt::Key_K);  // a bare key is refused and types nothing
    EXPECT_EQ(recorder->message(),
              QStringLiteral("Add Ctrl, Alt, Super, Shift, or Menu. A bare key would interfere with typing."));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(field->text().isEmpty());

    // Ctrl+Alt+K is accepted: key code 40, control|option as modifiers, the display "Ctrl + Alt +
    // K", preset index 8 selected, and exactly one ShortcutChanged.
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyKeyCode")), 40);
    EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyModifiers")),
              qint64(ModifierFlag::control | ModifierFlag::option));
    EXPECT_EQ(*defaults.string(QStringLiteral("CustomSpeechHotkeyDisplay")), QStringLiteral("Ctrl + Alt + K"));
    EXPECT_EQ(defaults.integer(QStringLiteral("SelectedShortcutIndex")), 8);
    EXPECT_EQ(recorder->message(), QStringLiteral("Saved and selected. Arm Hotkey Test below to verify it on this computer."));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(shownText(), QStringLiteral("Ctrl + Alt + K"));
    EXPECT_TRUE(button(QStringLiteral("Clear"))->isEnabled());

    // Once recording is over, the same key reaches the line edit and types "j".
    QTest::keyClick(field, Qt::Key_J);  // listening is over: keys type again
    EXPECT_EQ(field->text(), QStringLiteral("j"));
}

// Escape cancels even with Ctrl held; the stored key code 17 stays, and the one change counted
// comes from registering the suspended hotkey again.
TEST_F(CustomSpeechHotkeyRecorderTest, EscapeCancelsWithoutSaving) {
    defaults.set(QStringLiteral("CustomSpeechHotkeyKeyCode"), 17);
    recorder->startRecording();
    QTest::keyClick(field, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyKeyCode")), 17);
    EXPECT_EQ(changes, 1) << "the suspended hotkey is registered again";
}

// Menu held during Shift+F5 records the function flag with shift, key code 96, and lists Menu
// first in the display.
TEST_F(CustomSpeechHotkeyRecorderTest, TheFnStandInKeyRecordsTheFunctionFlag) {
    recorder->startRecording();
    QTest::keyPress(field, Qt::Key_Menu);
    QTest::keyClick(field, Qt::Key_F5, Qt::ShiftModifier);
    QTest::keyRelease(field, Qt::Key_Menu);
    EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyKeyCode")), 96);
    EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyModifiers")),
              qint64(ModifierFlag::function | ModifierFlag::shift));
    EXPECT_EQ(*defaults.string(QStringLiteral("CustomSpeechHotkeyDisplay")), QStringLiteral("Menu + Shift + F5"));
}

// Modifier keys alone keep the recorder listening and show the hint that begins "Hold any
// modifiers".
TEST_F(CustomSpeechHotkeyRecorderTest, ModifierKeysAloneAreNotRecorded) {
    recorder->startRecording();
    QTest::keyPress(field, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyPress(field, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->message().startsWith(QStringLiteral("Hold any modifiers")));
}

// Listening adds one notification and a selected preset 8 adds one: {3,false} gives 0, {8,false}
// 1, {3,true} 1, {8,true} 2. changes is reset after startRecording, so only what clear() sends is
// counted.
TEST_F(CustomSpeechHotkeyRecorderTest, ClearResetsAndNotifiesOnlyForTheCustomPreset) {
    struct Case {
        int preset;
        bool listening;
        int expectedChanges;
    } cases[] = {{3, false, 0}, {8, false, 1}, {3, true, 1}, {8, true, 2}};
    for (const Case& c : cases) {
        defaults.set(QStringLiteral("SelectedShortcutIndex"), c.preset);
        defaults.set(QStringLiteral("CustomSpeechHotkeyKeyCode"), 40);
        defaults.set(QStringLiteral("CustomSpeechHotkeyModifiers"), 0x40000);
        defaults.set(QStringLiteral("CustomSpeechHotkeyDisplay"), QStringLiteral("Control + K"));
        if (c.listening) recorder->startRecording();
        changes = 0;
        recorder->clear();
        EXPECT_EQ(changes, c.expectedChanges) << "preset " << c.preset << " listening " << c.listening;
        EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyKeyCode")), -1);
        EXPECT_EQ(defaults.integer(QStringLiteral("CustomSpeechHotkeyModifiers")), 0);
        EXPECT_EQ(recorder->display(), QStringLiteral("Not recorded yet"));
        EXPECT_EQ(recorder->message(), QStringLiteral("Combination cleared. Choose another hotkey until you record one."));
        EXPECT_FALSE(button(QStringLiteral("Clear"))->isEnabled());
    }
}

// Hiding the window ends listening and registers the hotkey again (one change); after it is shown
// again, keys type into the field.
TEST_F(CustomSpeechHotkeyRecorderTest, ClosingTheWindowWhileListeningEndsIt) {
    recorder->startRecording();
    window.hide();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(changes, 1);
    window.show();
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
}
}  // namespace
