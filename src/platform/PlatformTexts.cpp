/*
 * Maps English interface strings written for macOS to the wording shown on a Linux desktop, where
 * key names, permission checks, the on-device engine, the tray and the keyring differ. Two
 * constant tables hold pairs of original and replacement text: one for interface labels, captions
 * and messages, and one for engine names as they are stored. Both lookups go through one private
 * function that scans a table for an exact match and returns the replacement, or the original
 * unchanged when no row matches. The tables are also exposed as spans, so callers can walk every
 * pair instead of looking up one string.
 */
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
    // What the system's accessibility permission grants elsewhere, the X server's XInput2
    // (watching keys) and XTest (sending the paste keystroke) extensions give here.
    Replacement{u"Fn combinations require Accessibility permission. Allow The Vellicor, then test the keys.",
                u"Menu combinations require the X server's XInput2 and XTest extensions. Enable them, then test the "
                u"keys."},
    Replacement{u"Accessibility permission is required for modifier-only hotkeys. Allow The Vellicor, then restart it.",
                u"The X server's XInput2 and XTest extensions are required for modifier-only hotkeys. Enable them, "
                u"then restart The Vellicor."},
    Replacement{u"The global modifier listener could not start. Check Accessibility permission and restart The "
                u"Vellicor.",
                u"The global modifier listener could not start. Check the X server's XInput2 extension and restart "
                u"The Vellicor."},
    Replacement{u"Fn combination received", u"Menu combination received"},

    // Custom hotkey recorder.
    Replacement{u"Add Control, Option, Command, Shift, or Fn. A bare key would interfere with typing.",
                u"Add Ctrl, Alt, Super, Shift, or Menu. A bare key would interfere with typing."},
    Replacement{u"Saved and selected. Arm Hotkey Test below to verify it on this Mac.",
                u"Saved and selected. Arm Hotkey Test below to verify it on this computer."},

    // Preferences search words: the icon lives in the tray here.
    Replacement{u"startup login updates hotkey display menu bar app icon clipboard paste sounds",
                u"startup login updates hotkey display tray app icon clipboard paste sounds"},
    Replacement{u"speech health microphone permission device apple on device whisper memory shortcut conflict recovery",
                u"speech health microphone sound server device pocketsphinx on device whisper memory shortcut conflict "
                u"recovery"},

    // Test Window and Speech Health: the hotkey test, the engine panel, shortcut collisions, and
    // the speech features of another system (absent here; the word-list export still serves).
    Replacement{u"Test this Mac's hotkey", u"Test this computer's hotkey"},
    Replacement{u"Armed. Perform the selected gesture. If macOS delivers it, recording starts and stays in Test "
                u"Window.",
                u"Armed. Perform the selected gesture. If the system delivers it, recording starts and stays in Test "
                u"Window."},
    Replacement{u"No hotkey event arrived. Check the gesture above, Accessibility for modifier-only keys, or a "
                u"macOS/other-app conflict.",
                u"No hotkey event arrived. Check the gesture above, the X server's XInput2 and XTest extensions for "
                u"modifier-only keys, or a system/other-app conflict."},
    Replacement{u"Record a combination, then arm the test. Capturing keys does not prove macOS will deliver them "
                u"globally.",
                u"Record a combination, then arm the test. Capturing keys does not prove the system will deliver "
                u"them globally."},
    Replacement{u"Registration alone does not prove a shortcut is free. If no event appears, macOS or another app "
                u"may intercept it; try Control + Option + Space or another combination. Normal dictation pastes "
                u"into other apps only after you end this test.",
                u"Registration alone does not prove a shortcut is free. If no event appears, the system or another "
                u"app may intercept it; try Ctrl + Alt + Space or another combination. Normal dictation pastes into "
                u"other apps only after you end this test."},
    Replacement{u"Apple Speech: local contextual hints for brief names, ideally one or two words and no more than 100 "
                u"phrases. macOS Dictation and Voice Control have separate vocabularies.",
                u"PocketSphinx: local hints for brief names, ideally one or two words and no more than 100 phrases; it "
                u"hears only words in its pronunciation dictionary. Other speech tools on this computer have separate "
                u"vocabularies."},
    Replacement{u"This is The Vellicor's vocabulary for the Live engine. It does not change Apple Dictation or Voice "
                u"Control vocabulary.",
                u"This is The Vellicor's vocabulary for the Live engine. It does not change the vocabulary of other "
                u"speech tools."},
    Replacement{u"Hold-Fn may collide with Apple\u2019s double-Fn Dictation shortcut. You can turn off the double-Fn "
                u"shortcut in macOS Keyboard > Dictation preferences, or use Control-Option-Space when both should "
                u"remain available.",
                u"Hold-Menu may collide with desktop shortcuts that use the Menu key. Check the desktop's keyboard "
                u"settings, or use Ctrl-Alt-Space when both should remain available."},
    Replacement{u"Modifier-only gestures are convenient but can collide with macOS, Voice Control, Quorrel, or other "
                u"utilities. Control-Option-Space is the safest default.",
                u"Modifier-only gestures are convenient but can collide with the desktop, Quorrel, or other "
                u"utilities. Ctrl-Alt-Space is the safest default."},
    Replacement{u"This multi-key shortcut is less likely to collide with Apple Dictation, Voice Control, Quorrel, or "
                u"other speech utilities.",
                u"This multi-key shortcut is less likely to collide with desktop shortcuts, Quorrel, or other speech "
                u"utilities."},
    Replacement{u"Apple Dictation, Voice Control, meeting apps, and Xcode may also use speech or modifier keys. The "
                u"Vellicor does not alter their settings and releases its microphone whenever capture and an "
                u"explicitly enabled meter are both idle.",
                u"Meeting apps and other speech tools may also use speech or modifier keys. The Vellicor does not "
                u"alter their settings and releases its microphone whenever capture and an explicitly enabled meter "
                u"are both idle."},
    Replacement{u"Voice Control and Vocal Shortcuts", u"Other Speech Tools"},
    Replacement{u"Voice Control can trigger Vellicor without moving focus away from the field where you are writing.",
                u""},
    Replacement{u"In Voice Control \u2192 Commands, add a custom command such as \u201cVellicor start or stop.\u201d Choose "
                u"Press Keyboard Shortcut as its action, then press Control\u2013Option\u2013Space. Use a phrase of at least "
                u"two words so ordinary dictation is less likely to trigger it.",
                u""},
    Replacement{u"Vocal Shortcuts can also learn a spoken phrase on Apple silicon. Voice Control's Press Keyboard "
                u"Shortcut action is the recommended Vellicor connection because it leaves focus in the text field "
                u"where you are working.",
                u""},
    Replacement{u"Voice Control uses its own vocabulary. Export Vellicor's terms below, then import the text file in "
                u"Voice Control \u2192 Vocabulary. Voice Control can also record a pronunciation for difficult names "
                u"such as Orlo.",
                u"Other speech tools keep vocabularies of their own. Export Vellicor's terms below as a text file, one "
                u"term per line, to import them there."},
    Replacement{u"Export Vocabulary for Voice Control\u2026", u"Export Vocabulary\u2026"},
    Replacement{u"Exported %1 term%2 for Voice Control.", u"Exported %1 term%2."},
    Replacement{u"Vellicor Voice Control Vocabulary.txt", u"Vellicor Vocabulary.txt"},
    Replacement{u"Apple Settings", u"Desktop Settings"},
    Replacement{u"Microphone Permission\u2026", u"Sound Settings\u2026"},
    Replacement{u"Dictation Settings\u2026", u"Keyboard Settings\u2026"},
    Replacement{u"Optional: this immediately unloads Whisper from RAM, but keeps the downloaded model installed. The "
                u"Vellicor already releases it after ten idle minutes or when macOS reports memory pressure. The next "
                u"Whisper transcription reloads the model and may take a moment longer.",
                u"Optional: this immediately unloads Whisper from RAM, but keeps the downloaded model installed. The "
                u"Vellicor already releases it after ten idle minutes or when the system reports memory pressure. The "
                u"next Whisper transcription reloads the model and may take a moment longer."},
    Replacement{u"macOS: ", u"Operating system: "},
    // No one grants permissions here: the rows name what is checked instead (the sound server
    // answers, the on-device model is installed, the way the paste keystroke takes).
    Replacement{u"Permission", u"Sound server"},
    Replacement{u"PERMISSIONS AND CAPTURE", u"SYSTEM CHECKS AND CAPTURE"},
    Replacement{u"Microphone permission: ", u"Sound server: "},
    Replacement{u"Speech Recognition permission: ", u"PocketSphinx model: "},
    Replacement{u"Accessibility permission: ", u"Paste keystroke: "},
    Replacement{u"Read the current permission, microphone, recognition, memory, and shortcut status again. This does "
                u"not change any setting.",
                u"Read the current sound server, microphone, recognition, memory, and shortcut status again. This "
                u"does not change any setting."},
    // An orange shield here: the on-device engine lacks a microphone or its model, or a cloud
    // provider's access is still to be verified.
    Replacement{u"An orange shield means permission, experimental access, or account verification still needs "
                u"attention.",
                u"An orange shield means a microphone or the PocketSphinx model is missing, or experimental access "
                u"or account verification still needs attention."},

    // Status item and dictation.
    Replacement{u"Listening... Click menu bar icon to finish and transcribe",
                u"Listening... Click tray icon to finish and transcribe"},
    // The sound server, not a permission, decides whether the microphone can be opened here;
    // an input is out of reach only when no sound server answers.
    Replacement{u"The selected microphone could not be connected to the audio engine.",
                u"The sound server does not answer, so the selected microphone could not be connected."},
    Replacement{u"Please enable microphone permission in System Settings.",
                u"Please check that the sound server runs and the microphone is enabled in the desktop's settings."},
    Replacement{u"Microphone access is not allowed. Open Speech Health to review the permission.",
                u"Microphone access is not available. Open Speech Health to check the sound server."},
    Replacement{u"Speech recognition permission is not authorized. Please enable it in Settings.",
                u"Speech recognition is not available. Please check the PocketSphinx model in Speech Health."},

    // Log lines that name the other system's audio engine and hotkey calls.
    Replacement{u"Failed to start AVAudioEngine recording: ", u"Failed to start audio recording: "},
    Replacement{u"Error: RegisterEventHotKey failed with status %1",
                u"Error: the hotkey could not be registered (status %1)"},
    Replacement{u"Error: InstallEventHandler failed with status %1",
                u"Error: the hotkey's event listener could not start (status %1)"},

    // Recording across sleep and wake.
    Replacement{u"The Mac went to sleep. The Vellicor safely ended this recording and will transcribe the audio "
                u"captured so far.",
                u"The computer went to sleep. The Vellicor safely ended this recording and will transcribe the audio "
                u"captured so far."},
    Replacement{u"The level meter is paused while the Mac sleeps.",
                u"The level meter is paused while the computer sleeps."},
    Replacement{u"The Mac woke up; restarting the level meter…", u"The computer woke up; restarting the level meter…"},

    // On-device recognition is PocketSphinx: English from the pocketsphinx-en-us package (a language's
    // model is a package, not a download in settings); its punctuation is a capital letter and a
    // full stop per phrase, and vocabulary terms favour words its pronunciation dictionary knows.
    Replacement{u"Apple on-device recognition is not available for the current language. Download the language's "
                u"Dictation resources in System Settings or choose another Vellicor engine.",
                u"On-device recognition (PocketSphinx) is not available for the current language. Install the "
                u"language's PocketSphinx model or choose another Vellicor engine."},
    Replacement{u"Apple on-device recognition is not available for ",
                u"On-device recognition (PocketSphinx) is not available for "},
    Replacement{u"Live Apple transcription is unavailable for the current language.",
                u"Live on-device transcription is unavailable for the current language."},
    Replacement{u"Apple Speech timed out without returning recognized text.",
                u"PocketSphinx timed out without returning recognized text."},
    Replacement{u"Apple returned useful text but did not confirm a complete result. The original recording was kept "
                u"for recovery.",
                u"On-device recognition returned useful text but did not confirm a complete result. The original "
                u"recording was kept for recovery."},
    Replacement{u"Apple Speech Recognizer (Local Offline)", u"PocketSphinx Speech Recognizer (Local Offline)"},
    Replacement{u"On-device recognition, Apple's automatic punctuation, and contextual vocabulary hints. Apple—not The "
                u"Vellicor—controls most other recognition behavior.",
                u"On-device English recognition, simple automatic punctuation, and vocabulary hints. PocketSphinx—not "
                u"The Vellicor—controls most other recognition behavior."},
    Replacement{u"Best for speed, privacy, reliability without internet, and unlimited everyday dictation. Vellicor's "
                u"Apple Speech provider asks Apple for automatic punctuation and supplies up to 100 short terms from "
                u"Vellicor Vocabulary as contextual hints. This does not change the separate vocabularies used by "
                u"macOS Dictation or Voice Control.",
                u"Best for speed, privacy, reliability without internet, and unlimited everyday dictation. Vellicor's "
                u"on-device engine can start each phrase with a capital letter and end it with a full stop, and "
                u"favours up to 100 short terms from Vellicor Vocabulary, written as you spell them. This does not "
                u"change the separate vocabularies of other speech tools."},
    Replacement{u"Apple controls most recognition behavior. The Vellicor cannot reliably remove filler words, repair "
                u"false starts, or create paragraphs, and unusual names may be less accurate. On-device language "
                u"support depends on the selected system language and downloaded speech resources.",
                u"PocketSphinx controls most recognition behavior and is generally less accurate than Whisper or the "
                u"cloud engines. The Vellicor cannot reliably remove filler words, repair false starts, or create "
                u"paragraphs, and a word missing from PocketSphinx's pronunciation dictionary cannot be recognized, "
                u"so unusual names may be missed. It works only in a language whose PocketSphinx model is installed."},
    Replacement{u"Uses the speech and keyboard-dictation locales available on this Mac. The list changes with macOS, "
                u"locale, and downloaded speech resources, so there is no honest fixed language count.",
                u"English, with the pocketsphinx-en-us model. The engine follows the system language; another "
                u"language works only once its PocketSphinx model is installed."},
    Replacement{u"Apple Speech creates the transcript locally. Optional target-language translation is a separate "
                u"Gemini step and therefore requires internet access and a Gemini key.",
                u"PocketSphinx creates the transcript locally. Optional target-language translation is a separate "
                u"Gemini step and therefore requires internet access and a Gemini key."},
    Replacement{u"Apple Speech is ready for on-device recognition in the current language.",
                u"PocketSphinx is ready for on-device recognition in the current language."},
    Replacement{u"Apple Speech needs microphone and Speech Recognition permission, plus an on-device language "
                u"downloaded on this Mac.",
                u"PocketSphinx needs a microphone, plus its model for the current language installed on this "
                u"computer."},
    Replacement{u"The Vellicor sends the completed recording after you release the key, so network and server time "
                u"make it slower than Apple. Smart mode may lightly rewrite wording; choose Verbatim when exact speech "
                u"matters. Speaker labels and word timestamps are not yet exposed by The Vellicor.",
                u"The Vellicor sends the completed recording after you release the key, so network and server time "
                u"make it slower than on-device PocketSphinx. Smart mode may lightly rewrite wording; choose Verbatim "
                u"when exact speech matters. Speaker labels and word timestamps are not yet exposed by The Vellicor."},
    Replacement{u"This version uploads the completed file and waits for the complete response, so it is normally "
                u"slower than local Apple Speech and does not show cloud partials while you talk. Smart cleanup is "
                u"instruction-guided and can vary between recordings.",
                u"This version uploads the completed file and waits for the complete response, so it is normally "
                u"slower than local PocketSphinx and does not show cloud partials while you talk. Smart cleanup is "
                u"instruction-guided and can vary between recordings."},
    Replacement{u"The first use requires a model download and one-time model preparation. It generally needs more "
                u"storage and memory than Apple Speech. Custom vocabulary is supplied as prompt guidance rather than "
                u"a guaranteed dictionary, and Whisper does not perform Gemini-style filler removal or paragraph "
                u"rewriting.",
                u"The first use requires a model download and one-time model preparation. It generally needs more "
                u"storage and memory than PocketSphinx. Custom vocabulary is supplied as prompt guidance rather than "
                u"a guaranteed dictionary, and Whisper does not perform Gemini-style filler removal or paragraph "
                u"rewriting."},

    // Engine options, vocabulary and microphone captions that name the on-device engine.
    Replacement{u"Ask Apple Speech for automatic punctuation",
                u"Add automatic punctuation to PocketSphinx text"},
    Replacement{u"Apple's recognition hints and punctuation are suggestions, not a guaranteed dictionary or paragraph "
                u"formatter.",
                u"Punctuation gives each phrase a capital letter and a full stop. PocketSphinx's vocabulary hints "
                u"and punctuation are suggestions, not a guaranteed dictionary or paragraph formatter."},
    Replacement{u"The Vellicor's Apple Speech engine uses these as on-device contextual hints.",
                u"The Vellicor's on-device PocketSphinx engine favours these words, when its pronunciation dictionary "
                u"knows them."},
    Replacement{u"The Vellicor sends this list only to the currently Live engine as recognition hints. It does not add "
                u"words to Apple Dictation or Voice Control, which have their own vocabulary.",
                u"The Vellicor sends this list only to the currently Live engine as recognition hints. It does not add "
                u"words to other speech tools, which have their own vocabulary."},
    Replacement{u"This is The Vellicor's microphone. It stays selected when you switch between Apple, Google, Meta, "
                u"OpenAI, and Local Whisper.",
                u"This is The Vellicor's microphone. It stays selected when you switch between PocketSphinx, Google, "
                u"Meta, OpenAI, and Local Whisper."},
    Replacement{u"Best-experience defaults are on. Verbatim mode overrides these and keeps exactly what was spoken. The "
                u"finished GPT transcript removes standalone filler sounds locally for consistency; live words may "
                u"briefly show them while you speak. Other cleanup varies by provider, and Apple Speech offers the "
                u"least control.",
                u"Best-experience defaults are on. Verbatim mode overrides these and keeps exactly what was spoken. The "
                u"finished GPT transcript removes standalone filler sounds locally for consistency; live words may "
                u"briefly show them while you speak. Other cleanup varies by provider, and PocketSphinx offers the "
                u"least control."},

    // History log: folders open in the desktop's file manager.
    Replacement{u"Open Transcriptions Folder in Finder", u"Open Transcriptions Folder in the File Manager"},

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

    // Preferences: key editor, General and Providers pages, Local Whisper settings. A Linux
    // desktop has no dictation of its own: what another dictation tool may type is said as
    // a condition.
    Replacement{u"Hold the key while speaking. Release it to paste the completed transcription in addition to any live text supplied by macOS.",
                u"Hold the key while speaking. Release it to paste the completed transcription in addition to any live text that another dictation tool types."},
    Replacement{u"Double-tap Option to start recording, then double-tap it again to stop, transcribe, and paste.",
                u"Double-tap Alt to start recording, then double-tap it again to stop, transcribe, and paste."},
    Replacement{u"Modifier-only shortcuts require Accessibility permission. macOS may also reserve or remap Fn for system features.",
                u"Modifier-only shortcuts require the XInput2 extension of this X11 session. The desktop may also reserve or remap Menu for system features."},
    Replacement{u"Show Vellicor's live preview and paste its completed transcription when recording ends. If macOS is also typing live into the field, both results will appear.",
                u"Show Vellicor's live preview and paste its completed transcription when recording ends. If another dictation tool is also typing live into the field, both results will appear."},
    Replacement{u"Paste Vellicor's completed transcription when recording ends. Any text already entered by macOS Dictation remains, so the result may look duplicated.",
                u"Paste Vellicor's completed transcription when recording ends. Any text already entered by another dictation tool remains, so the result may look duplicated."},
    Replacement{u"This setting does not start or stop macOS Dictation or Voice Control. Those are separate Apple features that may continue typing live into the current field.",
                u"This setting does not start or stop other dictation tools, which may continue typing live into the current field."},
    Replacement{u"macOS Dictation may be the feature typing live into the current field. Vellicor will save its finished result but will not paste a second copy.",
                u"If another dictation tool types live through Menu, the live text in the current field is that tool's, not Vellicor's. Vellicor will save its finished result but will not paste a second copy."},
    Replacement{u"macOS Dictation may type live through Fn, and Vellicor will also paste its finished result. Two copies are expected with this combination.",
                u"If another dictation tool types live through Menu, Vellicor will also paste its finished result, so two copies will appear."},
    Replacement{u"Final only cannot prevent macOS Dictation from typing live when both features share Fn. Use Control–Option–Space below, or turn off Apple's Fn Dictation shortcut, to receive only Vellicor's finished result.",
                u"Final only cannot prevent another dictation tool from typing live when it also listens to Menu. Use Ctrl–Alt–Space below, or turn off that tool's Menu shortcut, to receive only Vellicor's finished result."},
    Replacement{u"Use Control–Option–Space for final-only text",
                u"Use Ctrl–Alt–Space for final-only text"},
    Replacement{u"Menu Bar Icon — Beta Experiment",
                u"Tray Icon — Beta Experiment"},
    Replacement{u"Menu bar icon",
                u"Tray icon"},
    Replacement{u"Compare the Microphone and Dev Idivudiv at actual menu-bar size. Both are black in Light Mode, white in Dark Mode, green while listening, and orange while transcribing. Microphone is the default.",
                u"Compare the Microphone and Dev Idivudiv at actual tray size. Both are drawn in the desktop's text colour, green while listening, and orange while transcribing. Microphone is the default."},
    Replacement{u"The new enlarged Dictaphone is the default. Your choice changes the running app in the Dock and app switcher and returns after relaunch; Finder continues to show the icon built into the application.",
                u"The new enlarged Dictaphone is the default. Your choice changes the running app's windows and task switcher and returns after relaunch; the file manager and application menus continue to show the icon installed with the application."},
    Replacement{u"macOS requires approval in System Settings → General → Login Items.",
                u"The desktop requires approval in its settings → Startup Applications."},
    Replacement{u"Could not change Login Items: ",
                u"Could not change the autostart entry: "},
    Replacement{u"An opt-in, on-device voice for Pathwell guidance and future Nimblet messages. It uses the Mac's installed voices and sends no speech text to a provider.",
                u"An opt-in, on-device voice for Pathwell guidance and future Nimblet messages. It uses this computer's installed voices and sends no speech text to a provider."},
    Replacement{u"The key is stored in Keychain. Unlock with Touch ID, Face ID, or your device password to reveal or change it.",
                u"The key is stored in the keyring. Unlock with your login password to reveal or change it."},
    Replacement{u"Saved securely in Keychain.",
                u"Saved securely in the keyring."},
    Replacement{u"Whisper detects the spoken language—including Urdu—and produces English locally. Audio and text stay on this Mac.",
                u"Whisper detects the spoken language—including Urdu—and produces English locally. Audio and text stay on this computer."},
    Replacement{u" download. macOS may use additional storage after optimizing the Core ML model for this Mac.",
                u" download. No further storage is used after preparing the model on this computer."},
    Replacement{u"The model is downloaded once. After preparation, recordings and transcripts stay on this Mac and there is no per-minute API charge.",
                u"The model is downloaded once. After preparation, recordings and transcripts stay on this computer and there is no per-minute API charge."},
    // Local Whisper status lines.
    Replacement{u"Local Whisper was unloaded because the Mac reported memory pressure.",
                u"Local Whisper was unloaded because the system reported memory pressure."},
    Replacement{u"Transcribing privately on this Mac…", u"Transcribing privately on this computer…"},
    Replacement{u"Translating speech to English privately on this Mac…",
                u"Translating speech to English privately on this computer…"},
};

// Engine names as settings and old histories store them, and what runs for them here.
constexpr std::array kEngineNames{
    Replacement{u"Apple Speech", u"On-Device Speech (PocketSphinx)"},
};

// Linear scan that compares the whole string, case-sensitively, with each row's original, never by
// substring or prefix. For example, u"Option" becomes "Alt", but u"Option + Space" comes back
// unchanged, because only the longer preset title that contains it has a row; that is why each
// sentence naming a key has a full row of its own. Text with placeholders must be looked up before
// %1 is filled in: the template "Exported %1 term%2 for Voice Control." matches, while the
// formatted "Exported 3 terms for Voice Control." does not.
QString replaced(std::span<const Replacement> rows, QStringView original) {
    // Rows are tried in array order and the first equal original wins, so if two rows ever shared
    // an original, the later one would never be returned. Some rows map to an empty replacement,
    // and for those the caller receives an empty string rather than the original.
    for (const Replacement& row : rows)
        if (row.original == original) return row.onLinux.toString();
    // No row matched: the original text is returned as a QString, so text that needs no change on
    // this system passes straight through and callers need not check for a miss.
    return original.toString();
}

}  // namespace

// Exposes every interface pair for callers that need the whole table rather than one lookup. The
// span views kReplacements, a constexpr array with static storage duration, so it stays valid for
// the whole run of the program and holds no rows of its own.
std::span<const Replacement> table() { return kReplacements; }

// Same for the engine-name table, which has a single row; the span views static storage in the
// same way and stays valid for the whole run.
std::span<const Replacement> engineNames() { return kEngineNames; }

// Turns a stored engine name into the text shown for it; it only reads its argument and returns
// new text, so what settings and histories hold is left as it was. Only kEngineNames is searched,
// so the interface table never affects engine names: "Apple Speech" becomes "On-Device Speech
// (PocketSphinx)", while any name without a row is returned as given.
QString engineDisplayName(QStringView storedEngineName) { return replaced(kEngineNames, storedEngineName); }

// Interface lookup for labels, captions and messages, searching only kReplacements. For example,
// u"Command" gives "Super", and u"macOS: " gives "Operating system: " with its trailing space
// kept, since rows match and replace whole strings including any surrounding whitespace. Three
// Voice Control explanations map to empty text, so callers receive an empty string for them.
QString onThisSystem(QStringView original) { return replaced(kReplacements, original); }

}  // namespace PlatformTexts
