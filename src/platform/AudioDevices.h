#pragma once

#include <QList>
#include <QObject>
#include <QString>

// One capture source of the sound server.
struct AudioSourceInfo {
    quint32 index = 0;     // the server's id for it (changes when it is re-created)
    QString name;          // stable id
    QString description;   // human-readable name
    bool isMonitor = false;  // the monitor of an output (what a speaker plays), not a microphone

    bool operator==(const AudioSourceInfo&) const = default;
};

// The sound server's capture sources and their changes.
class AudioDevices : public QObject {
    Q_OBJECT
public:
    // Created on first use, never destroyed.
    static AudioDevices& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(AudioDevices* devices);

    // Every source in the server's order, monitors included; empty when no server answers.
    virtual QList<AudioSourceInfo> sources() = 0;
    // Whether a sound server answers at all (it may have no sources). A round trip to the
    // server: keep it off the GUI thread.
    virtual bool isServerReachable() { return !sources().isEmpty(); }

signals:
    // A source was added, removed or changed, or the default source changed; also when the
    // server leaves (taking its sources) or comes back. Main thread.
    void devicesChanged();
    // The server stopped answering, or answers again. Main thread.
    void serverReachabilityChanged(bool answers);
};

// The backend behind AudioDevices::shared() on this platform.
AudioDevices* createPlatformAudioDevices();
