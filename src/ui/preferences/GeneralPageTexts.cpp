/*
 * Picks the General page's explanatory sentences from raw stored setting values, with no state of
 * its own. Each function branches on a preset id, a result mode, a hotkey session or delivery
 * switches and returns a fixed sentence. Sentences that name the platform's own features pass
 * through onThisSystem, and the rest are literals. Unexpected stored values fall to a closing
 * default branch instead of failing, so the page always has some text to show.
 */
#include "ui/preferences/GeneralPageTexts.h"
#include "platform/PlatformTexts.h"

#include "hotkeys/SpeechHotkeyOption.h"

using PlatformTexts::onThisSystem;

namespace GeneralPageTexts {

namespace {
constexpr quint64 kFunctionFlag = 8388608;  // bit 23 of the stored modifier flags
}

// For presets 4–6, any mode other than 1 or 2 takes the final-only sentence. For example, preset 5
// with mode 0 gives the "Hold the key to record" text. Preset 7 has one sentence whatever the
// mode.
std::optional<QString> hotkeyExplanation(qint64 presetID, qint64 liveResultMode) {
    if (presetID >= 4 && presetID <= 6) {
        if (liveResultMode == 1)
            return QStringLiteral("Hold the key while speaking. Release it to finish recognition and save the completed "
                                  "result without pasting a second copy.");
        if (liveResultMode == 2)
            return onThisSystem(u"Hold the key while speaking. Release it to paste the completed transcription in addition to any live text supplied by macOS.");
        return QStringLiteral("Hold the key to record. Release it to transcribe and paste the completed text; Vellicor "
                              "inserts no partial transcript while you speak.");
    }
    if (presetID == 7)
        return onThisSystem(u"Double-tap Option to start recording, then double-tap it again to stop, transcribe, and paste.");
    return std::nullopt;
}

// Presets 4–7 always show the note. For the custom preset the sign is checked before the cast,
// because -1 cast to quint64 has every bit set, bit 23 included, and would wrongly count as
// holding the Function flag.
bool showsModifierOnlyNote(qint64 presetID, qint64 customModifiers) {
    if (presetID >= 4 && presetID <= 7) return true;
    return presetID == SpeechHotkeyOption::customId && customModifiers >= 0 &&
           (quint64(customModifiers) & kFunctionFlag) != 0;
}

// grabsKeys breaks out of the switch and so shares the closing sentence after it.
QString modifierOnlyNote(HotkeySession session) {
    switch (session) {
    case HotkeySession::grabsKeys: break;
    case HotkeySession::desktopShortcuts:
        // Only the Menu key held alone is a shortcut a desktop binds.
        return QStringLiteral("The desktop may reserve or remap Menu for system features.");
    case HotkeySession::desktopKeyBinding:
        return QStringLiteral("Modifier-only shortcuts work here through the key binding of the desktop that runs "
                              "the hotkey command. The desktop may also reserve or remap Menu for system features.");
    }
    return onThisSystem(u"Modifier-only shortcuts require Accessibility permission. macOS may also reserve or remap Fn for system features.");
}

QString customComboNote() {
    return QStringLiteral("Custom combinations use press-to-start/stop. Choose a Hold to Talk option when you want the "
                          "key held down while speaking.");
}

// Only 1 and 2 have their own text; 0, negatives and larger values all take the paste-final text.
QString resultModeExplanation(qint64 liveResultMode) {
    if (liveResultMode == 1)
        return QStringLiteral("Do not paste a second block when recording ends. Vellicor still shows its live preview "
                              "and saves the finished result to History and, when enabled below, the clipboard.");
    if (liveResultMode == 2)
        return onThisSystem(u"Show Vellicor's live preview and paste its completed transcription when recording ends. If macOS is also typing live into the field, both results will appear.");
    return onThisSystem(u"Paste Vellicor's completed transcription when recording ends. Any text already entered by macOS Dictation remains, so the result may look duplicated.");
}

// The labels for picker values 0–2; any other mode gives an empty string.
QString resultModeLabel(int mode) {
    switch (mode) {
    case 0: return QStringLiteral("Paste final");
    case 1: return QStringLiteral("Don't paste");
    case 2: return QStringLiteral("Preview + paste");
    }
    return {};
}

QString dictationInfoNote() {
    return onThisSystem(u"This setting does not start or stop macOS Dictation or Voice Control. Those are separate Apple features that may continue typing live into the current field.");
}

// Modes 1 and 2 return their own warning whatever defaultKeysHeld is. Only the remaining modes
// look at defaultKeysHeld, to choose between the text that rules out the default shortcut and the
// one that suggests it.
QString functionKeyWarning(qint64 liveResultMode, bool defaultKeysHeld) {
    if (liveResultMode == 1)
        return onThisSystem(u"macOS Dictation may be the feature typing live into the current field. Vellicor will save its finished result but will not paste a second copy.");
    if (liveResultMode == 2)
        return onThisSystem(u"macOS Dictation may type live through Fn, and Vellicor will also paste its finished result. Two copies are expected with this combination.");
    if (defaultKeysHeld)
        return QStringLiteral("Final only cannot prevent another dictation tool from typing live when it also listens "
                              "to Menu. Turn off that tool's Menu shortcut to receive only Vellicor's finished result. "
                              "Ctrl–Alt–Space cannot stand in: another program or shortcut holds it.");
    return onThisSystem(u"Final only cannot prevent macOS Dictation from typing live when both features share Fn. Use Control–Option–Space below, or turn off Apple's Fn Dictation shortcut, to receive only Vellicor's finished result.");
}

// Must stay in step with functionKeyWarning: true exactly when that function returns its last
// sentence, the one that suggests the default shortcut. For example, mode 0 with free keys gives
// true, and mode 2 gives false.
bool functionKeyWarningOffersButton(qint64 liveResultMode, bool defaultKeysHeld) {
    return !defaultKeysHeld && liveResultMode != 1 && liveResultMode != 2;
}

QString useDefaultShortcutButtonTitle() { return onThisSystem(u"Use Control–Option–Space for final-only text"); }

// Live mode with auto-paste is checked first because no second copy is pasted then, so only the
// clipboard switch decides between its two texts. Every other case is decided by clipboard first,
// then paste. For example, mode 0 with paste on and clipboard off gives the brief-use-and-restore
// text.
QString feedbackExplanation(qint64 liveResultMode, bool autoPaste, bool copyToClipboard) {
    if (liveResultMode == 1 && autoPaste) {
        if (copyToClipboard)
            return QStringLiteral("Live mode does not paste a second finished copy. The finished transcription is kept "
                                  "on the clipboard, ready to paste again.");
        return QStringLiteral("Live mode does not paste a second finished copy. The result is saved to History without "
                              "changing the clipboard.");
    }
    if (copyToClipboard) {
        if (autoPaste)
            return QStringLiteral("The finished transcription is pasted and kept on the clipboard, ready to paste "
                                  "again.");
        return QStringLiteral("The finished transcription replaces the current clipboard contents so you can paste it "
                              "yourself.");
    }
    if (autoPaste)
        return QStringLiteral("Pathwell uses the clipboard briefly to paste, then restores the image or text that was "
                              "there before recording.");
    return QStringLiteral("The result is saved to History without changing or pasting the clipboard.");
}

QString greeting() { return QStringLiteral("Hello. I am your Bramble Nimblet. I can speak now."); }
QString testLine() { return QStringLiteral("The Vellicor is listening. Your Nimblet is awake."); }

}  // namespace GeneralPageTexts
