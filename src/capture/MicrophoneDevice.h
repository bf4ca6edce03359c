#pragma once

#include <QHashFunctions>
#include <QString>

// One audio input. The id is the sound server's stable source name; an empty id stands for
// the system default microphone wherever a choice is offered or stored ("SelectedMicrophoneID").
struct MicrophoneDevice {
    QString id;
    QString name;

    bool operator==(const MicrophoneDevice&) const = default;

    static QString systemDefaultName() { return QStringLiteral("System Default Microphone"); }
};

inline size_t qHash(const MicrophoneDevice& device, size_t seed = 0) {
    return qHashMulti(seed, device.id, device.name);
}
