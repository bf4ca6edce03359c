#include "platform/PlatformTexts.h"

#include <array>

namespace PlatformTexts {
namespace {

// Key names: Control, Option and Command are Ctrl, Alt and Super on a PC keyboard; the
// Menu key stands in for Fn, which has no X11 key code (see X11KeyTable).
constexpr std::array kReplacements{
    // Key names of shortcuts.
    Replacement{u"Control", u"Ctrl"},
    Replacement{u"Option", u"Alt"},
    Replacement{u"Command", u"Super"},
    Replacement{u"Fn", u"Menu"},

    // Hotkey presets: titles, steps and notes.
    Replacement{u"Option + Space — Press to Start/Stop", u"Alt + Space — Press to Start/Stop"},
    Replacement{u"Press Option + Space → release → talk → press Option + Space again",
                u"Press Alt + Space → release → talk → press Alt + Space again"},
    Replacement{u"Option + Command + T — Press to Start/Stop", u"Alt + Super + T — Press to Start/Stop"},
    Replacement{u"Press Option + Command + T → release → talk → press Option + Command + T again",
                u"Press Alt + Super + T → release → talk → press Alt + Super + T again"},
    Replacement{u"Option + Shift + T — Press to Start/Stop", u"Alt + Shift + T — Press to Start/Stop"},
    Replacement{u"Press Option + Shift + T → release → talk → press Option + Shift + T again",
                u"Press Alt + Shift + T → release → talk → press Alt + Shift + T again"},
    Replacement{u"Control + Option + Space — Press to Start/Stop", u"Ctrl + Alt + Space — Press to Start/Stop"},
    Replacement{u"Press Control + Option + Space → release → talk → press Control + Option + Space again",
                u"Press Ctrl + Alt + Space → release → talk → press Ctrl + Alt + Space again"},
    Replacement{u"Fn — Hold to Talk", u"Menu — Hold to Talk"},
    Replacement{u"Hold Fn → talk while holding → release Fn", u"Hold Menu → talk while holding → release Menu"},
    Replacement{u"macOS may reserve or remap Fn.", u"The system may reserve or remap Menu."},
    Replacement{u"Option — Hold to Talk", u"Alt — Hold to Talk"},
    Replacement{u"Hold Option → talk while holding → release Option", u"Hold Alt → talk while holding → release Alt"},
    Replacement{u"Control — Hold to Talk", u"Ctrl — Hold to Talk"},
    Replacement{u"Hold Control → talk while holding → release Control",
                u"Hold Ctrl → talk while holding → release Ctrl"},
    Replacement{u"Option — Double-Tap to Start/Stop", u"Alt — Double-Tap to Start/Stop"},
    Replacement{u"Double-tap Option → talk → double-tap Option again", u"Double-tap Alt → talk → double-tap Alt again"},
    Replacement{u"Test Window confirms whether this Mac receives it.",
                u"Test Window confirms whether this computer receives it."},

    // Hotkey registration and gestures.
    Replacement{u"Combination registered with macOS. Press it to verify that an event arrives.",
                u"Combination registered with the system. Press it to verify that an event arrives."},
    Replacement{u"macOS rejected this combination (error %1). Another app or system shortcut may own it. Choose a "
                u"different hotkey.",
                u"The system rejected this combination (error %1). Another app or system shortcut may own it. Choose "
                u"a different hotkey."},
    Replacement{u"Fn combination listener active. Test the keys: macOS may intercept Fn shortcuts.",
                u"Menu combination listener active. Test the keys: the system may intercept Menu shortcuts."},
    Replacement{u"Fn combinations require Accessibility permission. Allow The Vellicor, then test the keys.",
                u"Menu combinations require Accessibility permission. Allow The Vellicor, then test the keys."},
    Replacement{u"Fn combination received", u"Menu combination received"},

    // Custom hotkey recorder.
    Replacement{u"Add Control, Option, Command, Shift, or Fn. A bare key would interfere with typing.",
                u"Add Ctrl, Alt, Super, Shift, or Menu. A bare key would interfere with typing."},
    Replacement{u"Saved and selected. Arm Hotkey Test below to verify it on this Mac.",
                u"Saved and selected. Arm Hotkey Test below to verify it on this computer."},

    // Status item and dictation.
    Replacement{u"Listening... Click menu bar icon to finish and transcribe",
                u"Listening... Click tray icon to finish and transcribe"},
    Replacement{u"Please enable microphone permission in System Settings.",
                u"Please enable microphone permission in the desktop's settings."},

    // Recording across sleep and wake.
    Replacement{u"The Mac went to sleep. The Vellicor safely ended this recording and will transcribe the audio "
                u"captured so far.",
                u"The computer went to sleep. The Vellicor safely ended this recording and will transcribe the audio "
                u"captured so far."},
    Replacement{u"The level meter is paused while the Mac sleeps.",
                u"The level meter is paused while the computer sleeps."},
    Replacement{u"The Mac woke up; restarting the level meter…", u"The computer woke up; restarting the level meter…"},

    // On-device recognition: the language's model is a PocketSphinx package, not a download in settings.
    Replacement{u"Apple on-device recognition is not available for the current language. Download the language's "
                u"Dictation resources in System Settings or choose another Vellicor engine.",
                u"Apple on-device recognition is not available for the current language. Install the language's "
                u"PocketSphinx model or choose another Vellicor engine."},

    // Credential storage: the Secret Service keyring.
    Replacement{u"Keychain error: %1 (%2)", u"Keyring error: %1 (%2)"},
    Replacement{u"Unknown Keychain error", u"Unknown keyring error"},
    Replacement{u"The specified item could not be found in the keychain.",
                u"The specified item could not be found in the keyring."},
    Replacement{u"The specified item already exists in the keychain.",
                u"The specified item already exists in the keyring."},
    Replacement{u"No keychain is available. You may need to restart your computer.",
                u"No keyring is available. You may need to restart your computer."},
    Replacement{u"An internal error occurred in the Security framework.",
                u"An internal error occurred in the keyring."},
};

}  // namespace

std::span<const Replacement> table() { return kReplacements; }

QString onThisSystem(QStringView original) {
    for (const Replacement& row : kReplacements)
        if (row.original == original) return row.onLinux.toString();
    return original.toString();
}

}  // namespace PlatformTexts
