#pragma once

#include "settings/AppIconChoice.h"

#include <QString>
#include <optional>

// What the General page's controls do, apart from drawing. Main thread only.
namespace GeneralPageActions {

// Whether opening at login is on, and the notice under its toggle.
struct LaunchAtLoginState {
    bool enabled = false;
    std::optional<QString> message;
};
// Reads the login item as it is now.
LaunchAtLoginState readLaunchAtLogin();
// Turns opening at login on or off; the state read back after the attempt, with the
// failure in its message.
LaunchAtLoginState setLaunchAtLogin(bool enabled);
QString approvalNotice();
QString changeFailedPrefix();

// The updater's automatic-check flag, false while updates are not configured.
bool readAutomaticUpdateChecks();
// Passes the flag to the updater when updates are configured.
void setAutomaticUpdateChecks(bool enabled);
// Asks the updater for a check on the next turn of the event loop.
void checkForUpdates();

void postShortcutChanged();
void postMenuBarIconChanged();
void selectAppIcon(AppIconChoice choice);

// Keeps "ShowLiveTranscription" equal to (result mode is 1 or 2).
void syncShowLiveTranscription(qint64 mode);
// Selects the default preset (Ctrl + Alt + Space) and announces it.
void useControlOptionSpaceShortcut();
// Speaks the greeting when switched on; silences the voice at once when switched off.
void voiceToggleChanged(bool enabled);
void testVoice();

}  // namespace GeneralPageActions
