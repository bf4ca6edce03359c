// The delegate's side of the hotkeys: registration only while it owns them, and the
// local Whisper preload on engine changes.
#include "HotkeyTestDoubles.h"

#include "app/AppDelegate.h"
#include "engines/local/LocalWhisperClient.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {
// Counts preparations and publishes the state a real preparation would.
class CountingWhisperClient : public LocalWhisperClient {
public:
    // Records the requested model and marks itself as preparing, but never calls the completion. A
    // preparation therefore stays running until finishPreparing, which lets the test check that a
    // second engine change does not prepare again.
    void prepareModel(const QString& modelID, PrepareCompletion) override {
        prepared << modelID;
        setPreparing(true);
    }
    // Ends a running preparation and records the variant as loaded. Later engine changes compare
    // this against the chosen variant to decide whether anything is left to prepare.
    void finishPreparing(const QString& modelID) {
        setPreparing(false);
        setLoadedVariant(modelID);
    }
    QStringList prepared;
};

class AppDelegateHotkeysTest : public ::testing::Test {
protected:
    // Installs the fakes as the shared instances for the delegate to reach; TearDown clears them
    // in reverse order.
    void SetUp() override {
        Defaults::setStandardForTesting(&defaults);
        HotkeyManager::setSharedForTesting(&manager);
        LocalWhisperClient::setSharedForTesting(&whisper);
    }
    void TearDown() override {
        LocalWhisperClient::setSharedForTesting(nullptr);
        HotkeyManager::setSharedForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }
    // Sends the notification straight to the delegate, then processes pending events so that any
    // queued preparation has run before the test checks.
    void engineChanged(const QVariant& object) {
        delegate.handleTranscriptionEngineChange(Notification{QStringLiteral("TranscriptionEngineChanged"), object, {}});
        QCoreApplication::processEvents();
    }

    Defaults defaults;
    FakeGlobalHotkeysState hotkeysState;
    FakeKeyEventMonitorState monitorState;
    // Built from references to the two fake states, which must be declared above it so that they
    // are constructed first.
    HotkeyManager manager{std::make_unique<FakeGlobalHotkeys>(hotkeysState),
                          std::make_unique<FakeKeyEventMonitor>(monitorState)};
    CountingWhisperClient whisper;
    AppDelegate delegate;
};

// Without ownership, registerHotkey leaves the manager untouched, so its initial message stays.
// With ownership, the same call hands the default key code and modifier mask to the fake.
TEST_F(AppDelegateHotkeysTest, RegistersOnlyWhileOwningTheHotkeys) {
    delegate.ownsGlobalHotkeys = false;
    delegate.registerHotkey();
    EXPECT_FALSE(hotkeysState.registered);
    EXPECT_EQ(manager.registrationMessage(), QStringLiteral("Hotkey has not been registered yet."));

    delegate.ownsGlobalHotkeys = true;
    delegate.registerHotkey();
    EXPECT_TRUE(hotkeysState.registered);
    EXPECT_EQ(hotkeysState.keyCode, 49u);
    EXPECT_EQ(hotkeysState.modifiers, 0x1800u);
}

// Preparation needs all of: engine 4 stored, the variant installed, the delegate idle and not
// preparing a recording, and no load or preparation of that variant already. Each call below
// breaks one of these until the final preparations.
TEST_F(AppDelegateHotkeysTest, PreloadsTheInstalledModelOnlyWhenIdle) {
    defaults.set(QStringLiteral("TranscriptionEngine"), 4);
    defaults.set(QStringLiteral("WhisperModelVariant"), QStringLiteral("small"));

    engineChanged(4);
    EXPECT_TRUE(whisper.prepared.isEmpty()) << "never prepared: nothing is downloaded here";

    defaults.set(QStringLiteral("WhisperModelInstalled.small"), true);
    delegate.currentState = AppDelegate::StatusItemState::recording;
    engineChanged(4);
    delegate.currentState = AppDelegate::StatusItemState::idle;
    delegate.isPreparingRecording = true;
    engineChanged(4);
    delegate.isPreparingRecording = false;
    engineChanged(1);
    EXPECT_TRUE(whisper.prepared.isEmpty());

    engineChanged(4);
    engineChanged(4);  // the first preparation is still running
    EXPECT_EQ(whisper.prepared, QStringList{QStringLiteral("small")});

    whisper.finishPreparing(QStringLiteral("small"));
    engineChanged({});  // no object: the stored engine counts
    EXPECT_EQ(whisper.prepared.size(), 1) << "already loaded";

    defaults.set(QStringLiteral("WhisperModelInstalled.base"), true);
    defaults.set(QStringLiteral("WhisperModelVariant"), QStringLiteral("base"));
    // The stored engine is 4 and base is installed but not loaded, so base is prepared.
    engineChanged(QStringLiteral("4"));  // not an integer: the stored engine counts
    EXPECT_EQ(whisper.prepared, (QStringList{QStringLiteral("small"), QStringLiteral("base")}));

    defaults.set(QStringLiteral("TranscriptionEngine"), 1);
    whisper.finishPreparing(QStringLiteral("small"));
    // The stored engine wins over the notification.
    engineChanged(4);  // the notification says 4 but the stored engine is no longer Local Whisper
    EXPECT_EQ(whisper.prepared.size(), 2);
}
}  // namespace
