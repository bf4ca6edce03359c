/*
 * Carries out what the General page's controls ask of platform services: the main login item, the
 * shared update controller, the notification center, the standard settings store and the shared
 * voice. The two login-item functions both build their answer through stateOf, which turns the
 * item's status into the toggle state and the approval notice. setLaunchAtLogin then puts any
 * failure text over that notice. Writers that announce a change post only after writing, so a
 * listener that reads the store sees the new value.
 */
#include "ui/preferences/GeneralPageActions.h"
#include "platform/PlatformTexts.h"

#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "platform/LoginItem.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "ui/preferences/GeneralPageTexts.h"
#include "updates/UpdateController.h"
#include "voice/NimbletVoice.h"

using PlatformTexts::onThisSystem;

namespace GeneralPageActions {

namespace {
// Only requiresApproval brings a message, and only the enabled status sets enabled. Any other
// status gives off and no notice.
LaunchAtLoginState stateOf(LoginItem::Status status) {
    LaunchAtLoginState state;
    state.enabled = status == LoginItem::Status::enabled;
    if (status == LoginItem::Status::requiresApproval) state.message = approvalNotice();
    return state;
}
}  // namespace

QString approvalNotice() {
    return onThisSystem(u"macOS requires approval in System Settings → General → Login Items.");
}

QString changeFailedPrefix() { return onThisSystem(u"Could not change Login Items: "); }

LaunchAtLoginState readLaunchAtLogin() { return stateOf(LoginItem::mainApp().status()); }

LaunchAtLoginState setLaunchAtLogin(bool enabled) {
    LoginItem& item = LoginItem::mainApp();
    // The status is read back after the attempt rather than taken from the request, so the toggle
    // shows what the system holds even when registration fails. A failure message replaces any
    // approval notice.
    const std::optional<QString> failure = enabled ? item.registerItem() : item.unregisterItem();
    LaunchAtLoginState state = stateOf(item.status());
    if (failure) state.message = changeFailedPrefix() + *failure;
    return state;
}

// The updater controller is only reached when updates are configured; otherwise the flag reads
// false.
bool readAutomaticUpdateChecks() {
    UpdateController& controller = UpdateController::shared();
    return controller.isConfigured() && controller.updaterController().automaticallyChecksForUpdates();
}

void setAutomaticUpdateChecks(bool enabled) {
    UpdateController& controller = UpdateController::shared();
    if (controller.isConfigured()) controller.updaterController().setAutomaticallyChecksForUpdates(enabled);
}

// Queued rather than called directly, so the check starts after the current click handler has
// returned.
void checkForUpdates() {
    MainQueue::async([] { UpdateController::shared().checkForUpdates(); });
}

void postShortcutChanged() { NotificationCenter::defaultCenter().post(QStringLiteral("ShortcutChanged")); }
void postMenuBarIconChanged() { NotificationCenter::defaultCenter().post(QStringLiteral("MenuBarIconChanged")); }

void selectAppIcon(AppIconChoice choice) {
    Defaults::standard().set(QStringLiteral("AppIconStyle"), static_cast<int>(choice));
    NotificationCenter::defaultCenter().post(QStringLiteral("AppIconChanged"));
}

// Modes 1 and 2 write true; mode 0 or any other value writes false. For example, mode 2 gives true
// and mode 0 gives false.
void syncShowLiveTranscription(qint64 mode) {
    Defaults::standard().set(QStringLiteral("ShowLiveTranscription"), mode == 1 || mode == 2);
}

void useControlOptionSpaceShortcut() {
    Defaults::standard().set(QStringLiteral("SelectedShortcutIndex"), SpeechHotkeyOption::defaultId);
    postShortcutChanged();
}

void voiceToggleChanged(bool enabled) {
    if (enabled)
        NimbletVoice::shared().speak(GeneralPageTexts::greeting());
    else
        NimbletVoice::shared().synthesizer->stopSpeaking();
}

void testVoice() { NimbletVoice::shared().speak(GeneralPageTexts::testLine()); }

}  // namespace GeneralPageActions
