#pragma once

#include "capture/MicrophoneDevice.h"
#include "platform/KeySynthesizer.h"

#include <QList>
#include <QString>
#include <optional>

class Defaults;

// What the Speech Health page learns from other processes: the sound server and the
// on-device recognizer's model. Read off the GUI thread, shown on it.
struct SpeechHealthSystemFacts {
    bool soundServerReachable = false;
    QList<MicrophoneDevice> microphones;  // sources that are not monitors, sorted by name
    QString onDeviceStatus;               // the on-device recognizer's line for the current locale
    QString passwordStore;                // where the keys are kept and why (SecretStore)

    // Any thread but the main one; asks the sound server and the bus, and looks for the
    // recognizer's model.
    static SpeechHealthSystemFacts read();
};

// The values of the Speech Health rows, each from the facts and settings it names.
namespace SpeechHealthRows {
// "Sound server" (the "Permission" row elsewhere): Linux asks no permission for the
// microphone; access is there while a sound server answers.
QString soundServer(const SpeechHealthSystemFacts& facts);
// "Microphones": the names of the inputs, or that there is none.
QString microphones(const SpeechHealthSystemFacts& facts);
// "Selected input": the default needs no device list; an id not among the inputs is named unavailable.
QString selectedInput(const QString& selectedMicrophoneID, const QList<MicrophoneDevice>& microphones);
// "Measured format": "48000 Hz · 2 channels", or a note until both are measured.
QString measuredFormat(std::optional<double> sampleRate, std::optional<quint32> channels);
// "Selected engine": the catalogue's title, "Unknown engine" for an id it lacks.
QString selectedEngine(qint64 engineId);
// "Local Whisper": the selected model's installed state and the model in memory.
QString localWhisper(const Defaults& store, const std::optional<QString>& loadedVariant);
// "Vellicor shortcut": the preset's title, or the recorded combination for the custom preset.
QString shortcut(qint64 preset);
// "Paste keystroke": the way this session's keystroke takes into other windows, and whether
// the desktop allows it.
QString pasteReadiness(PasteKeyRoute route);

struct Verdict {
    QString text;
    QString symbol;
    bool warning = false;  // orange with a triangle; otherwise secondary with a check mark
};
// The collision verdict of a preset; where another program or shortcut holds its keys
// (`keysHeld`), that is the verdict. Where one holds Ctrl+Alt+Space (`defaultHeld`), it is
// not advised instead.
Verdict shortcutVerdict(qint64 preset, bool keysHeld = false, bool defaultHeld = false);
bool isModifierOnlyShortcut(qint64 preset);
}  // namespace SpeechHealthRows
