/*
 * Gathers system facts for the speech health page and turns them, together with stored settings,
 * into row texts and a verdict on the chosen shortcut. SpeechHealthSystemFacts::read queries the
 * sound server, microphones, on-device recognizer and secret store in one pass. The
 * SpeechHealthRows functions then only format those facts or the values passed in, so a single
 * read can feed many rows. Unknown or out-of-range inputs fall back to fixed texts.
 */
#include "diagnostics/SpeechHealthStatus.h"

#include "capture/AudioRecorder.h"
#include "diagnostics/DiagnosticTexts.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "engines/local/OfflineSpeechRecognizer.h"
#include "hotkeys/CustomSpeechHotkeyText.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/AudioDevices.h"
#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"
#include "platform/SecretStore.h"

#include <QStringList>
#include <cmath>

SpeechHealthSystemFacts SpeechHealthSystemFacts::read() {
    SpeechHealthSystemFacts facts;
    facts.soundServerReachable = AudioDevices::shared().isServerReachable();
    // Microphones are listed only when the sound server answers; otherwise the list stays empty
    // and the row reads "No microphone found".
    if (facts.soundServerReachable) facts.microphones = AudioRecorder::inputDevices();
    facts.onDeviceStatus = OfflineSpeechRecognizer::onDeviceStatusDescription();
    facts.passwordStore = SecretStore::shared().whereKeysAreKept();
    return facts;
}

QString SpeechHealthRows::soundServer(const SpeechHealthSystemFacts& facts) {
    return DiagnosticTexts::soundServerText(facts.soundServerReachable);
}

QString SpeechHealthRows::microphones(const SpeechHealthSystemFacts& facts) {
    if (facts.microphones.isEmpty()) return QStringLiteral("No microphone found");
    QStringList names;
    for (const MicrophoneDevice& device : facts.microphones) names << device.name;
    return names.join(QStringLiteral(", "));
}

QString SpeechHealthRows::selectedInput(const QString& selectedMicrophoneID, const QList<MicrophoneDevice>& microphones) {
    // An empty id stands for the system default, so that name is shown without a lookup; an id
    // absent from the list gets the unavailable text.
    if (selectedMicrophoneID.isEmpty()) return MicrophoneDevice::systemDefaultName();
    for (const MicrophoneDevice& device : microphones)
        if (device.id == selectedMicrophoneID) return device.name;
    return QStringLiteral("Selected device is currently unavailable");
}

QString SpeechHealthRows::measuredFormat(std::optional<double> sampleRate, std::optional<quint32> channels) {
    // Both values are needed. The rate is rounded to the nearest integer, so 44099.6 Hz with 2
    // channels gives "44100 Hz · 2 channels", and exactly one channel takes the singular.
    if (!sampleRate || !channels) return QStringLiteral("Measured when recording or the level meter is on");
    return QString::number(qint64(std::llround(*sampleRate))) + QStringLiteral(" Hz · ") + QString::number(*channels) +
           (*channels == 1 ? QStringLiteral(" channel") : QStringLiteral(" channels"));
}

QString SpeechHealthRows::selectedEngine(qint64 engineId) {
    return DiagnosticTexts::engineTitle(engineId).value_or(QStringLiteral("Unknown engine"));
}

QString SpeechHealthRows::localWhisper(const Defaults& store, const std::optional<QString>& loadedVariant) {
    // The installed flag is the selected model's; the memory part follows the loaded one.
    const QString selected = LocalWhisperModelOption::selected();
    // Without the selected model's installed flag, a loaded variant is not shown at all.
    if (!store.boolValue(LocalWhisperModelOption::installedKey(selected)))
        return QStringLiteral("No model has been downloaded");
    return QStringLiteral("Installed; memory: ") +
           (loadedVariant ? LocalWhisperModelOption::named(*loadedVariant).title : QStringLiteral("Not loaded"));
}

QString SpeechHealthRows::shortcut(qint64 preset) {
    if (preset == SpeechHotkeyOption::customId) return CustomSpeechHotkeyText::storedDisplay();
    // Any id outside 0 to customId falls back to the default preset's title; -3 and customId + 1
    // both do.
    const int id = preset >= 0 && preset <= SpeechHotkeyOption::customId ? int(preset) : SpeechHotkeyOption::defaultId;
    return SpeechHotkeyOption::option(id).title;
}

QString SpeechHealthRows::pasteReadiness(PasteKeyRoute route) {
    // Each named route except none has its own text; none, and any value outside the enumeration,
    // falls through to the not-available text.
    switch (route) {
    case PasteKeyRoute::xtest: return QStringLiteral("Ready: sent through the X server's XTest keyboard");
    case PasteKeyRoute::virtualKeyboard: return QStringLiteral("Ready: sent through the compositor's virtual keyboard");
    case PasteKeyRoute::portalGranted:
        return QStringLiteral("Ready: the desktop allows keystrokes through its remote-desktop portal");
    case PasteKeyRoute::portalAsking: return QStringLiteral("Waiting for the desktop to allow keystrokes");
    case PasteKeyRoute::portalNotAsked:
        return QStringLiteral("Not yet allowed: the desktop is asked when the next dictation that pastes starts");
    case PasteKeyRoute::portalRefused:
        return QStringLiteral("Refused by the desktop: finished text is saved to History without a paste; the "
                              "desktop is asked again when the next dictation starts");
    case PasteKeyRoute::none: break;
    }
    return QStringLiteral("Not available in this session: finished text is saved to History without a paste");
}

// This is the same range as HotkeyTest::needsAccessibility, without the custom Fn case.
bool SpeechHealthRows::isModifierOnlyShortcut(qint64 preset) { return preset >= 4 && preset <= 7; }

SpeechHealthRows::Verdict SpeechHealthRows::shortcutVerdict(qint64 preset, bool keysHeld, bool defaultHeld) {
    const QString triangle = QStringLiteral("exclamationmark.triangle");
    // The first match wins, in this order: held keys, then the held default (preset 4 before
    // presets 5 to 7), then the same split without it; the third value is true for every warning.
    if (keysHeld)
        return {QStringLiteral("Another program or shortcut holds these keys, so they do not reach The Vellicor. Free "
                               "them in that program or the desktop's shortcut settings, or choose a different "
                               "hotkey."),
                triangle, true};
    if (preset == 4 && defaultHeld)
        return {QStringLiteral("Hold-Menu may collide with desktop shortcuts that use the Menu key. Check the desktop's "
                               "keyboard settings; Ctrl-Alt-Space cannot stand in: another program or shortcut holds "
                               "it."),
                triangle, true};
    // defaultHeld changes the text only for presets 4 to 7; a multi-key preset with the default
    // held still gets the check-mark verdict.
    if (isModifierOnlyShortcut(preset) && defaultHeld)
        return {QStringLiteral("Modifier-only gestures are convenient but can collide with the desktop, Quorrel, or "
                               "other utilities. Ctrl-Alt-Space would be the safest, but another program or shortcut "
                               "holds it."),
                triangle, true};
    if (preset == 4)
        return {PlatformTexts::onThisSystem(u"Hold-Fn may collide with Apple’s double-Fn Dictation shortcut. You can "
                                            u"turn off the double-Fn shortcut in macOS Keyboard > Dictation "
                                            u"preferences, or use Control-Option-Space when both should remain "
                                            u"available."),
                triangle, true};
    if (isModifierOnlyShortcut(preset))
        return {PlatformTexts::onThisSystem(u"Modifier-only gestures are convenient but can collide with macOS, Voice "
                                            u"Control, Quorrel, or other utilities. Control-Option-Space is the "
                                            u"safest default."),
                triangle, true};
    // Only this last case returns the check-mark symbol and a false flag.
    return {PlatformTexts::onThisSystem(u"This multi-key shortcut is less likely to collide with Apple Dictation, Voice "
                                        u"Control, Quorrel, or other speech utilities."),
            QStringLiteral("checkmark.circle"), false};
}
