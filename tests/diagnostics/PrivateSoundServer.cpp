/*
 * Writes a PulseAudio startup script into a temporary folder and runs pulseaudio as a child
 * process with that script and an environment pointed at the folder. The constructor builds the
 * script, environment and arguments once. start and stop reuse the same QProcess setup, so a
 * stopped server comes back on the same socket and address. start counts as success only once the
 * socket file exists. stop terminates the process, kills it if it lingers, and is also what the
 * destructor runs.
 */
#include "PrivateSoundServer.h"

#include "support/TestEnvironment.h"

#include <QFile>

PrivateSoundServer::PrivateSoundServer(bool withMicrophone) {
    m_socket = m_dir.filePath(QStringLiteral("native"));
    // The native protocol listens on a socket inside the temporary folder, and auth-anonymous=1
    // lets clients connect without a cookie.
    QByteArray script = "load-module module-native-protocol-unix socket=" + m_socket.toUtf8() + " auth-anonymous=1\n";
    if (withMicrophone)
        script += "load-module module-null-sink sink_name=hs_speaker rate=48000 channels=2 norewinds=1 "
                  "sink_properties=device.description=Health-Speaker\n"
                  "load-module module-remap-source source_name=hs_mic master=hs_speaker.monitor "
                  "source_properties=device.description=Health-Microphone\n";
    QFile file(m_dir.filePath(QStringLiteral("default.pa")));
    // If the script cannot be written, the constructor returns here, so m_ready stays false and
    // address stays empty.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(script);
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    // Its own server only: not on the harness's session bus, where one already runs.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(QStringLiteral("pulseaudio"));
    // -n skips the default script and -F loads this one. Staying undaemonized keeps pulseaudio a
    // child that QProcess can stop. An idle time of -1 keeps it running without clients.
    m_process.setArguments({QStringLiteral("-n"), QStringLiteral("-F"), file.fileName(),
                            QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                            QStringLiteral("--use-pid-file=no"),
                            QStringLiteral("--log-target=file:") + m_dir.filePath(QStringLiteral("pulse.log"))});
    address = QStringLiteral("unix:") + m_socket;
    m_ready = start();
}

PrivateSoundServer::~PrivateSoundServer() { stop(); }

bool PrivateSoundServer::stop() {
    if (m_process.state() == QProcess::NotRunning) return true;
    m_process.terminate();  // this server's own process only
    // If terminate is not honoured within the patience, the process is killed.
    if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
    return m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds) ||
           m_process.state() == QProcess::NotRunning;
}

bool PrivateSoundServer::start() {
    m_process.start();
    // waitForStarted only proves the launch; the socket file shows the server is accepting
    // clients.
    return m_process.waitForStarted(TestEnvironment::kPatienceMilliseconds) &&
           TestEnvironment::waitUntil([&] { return QFile::exists(m_socket); });
}
