#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A PulseAudio server of the test's own, on a socket in a temporary folder, with or without
// a microphone ("Health-Microphone", source hs_mic). It can be stopped and started again on
// the same socket, as a user restarting the sound server would.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(bool withMicrophone);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ready() const { return m_ready; }
    // Ends this server's own process (by its id) and waits until it is gone.
    bool stop();
    // Starts it again; true once its socket is there.
    bool start();

    QString address;  // for PULSE_SERVER

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_socket;
    bool m_ready = false;
};
