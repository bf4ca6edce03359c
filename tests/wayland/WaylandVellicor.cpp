/*
 * Runs the application as a child process on the test Wayland session, with a temporary home
 * folder that stays the same for the object's whole life, so a second start finds the settings and
 * recordings of the first. Call setSettings before start to seed the settings file. output and
 * logged read the merged output of the current start only. history and recordings read what the
 * application left in that home.
 */
#include "WaylandVellicor.h"

#include "WaylandSession.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

const QString kSpeech =
    QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav");

// m_home is declared before these paths, so the temporary folder already exists when the
// constructor body reads its path.
WaylandVellicor::WaylandVellicor() {
    const QString home = m_home.path();
    m_settings = home + QStringLiteral("/.config/Murmelo/com.brambleway.murmelo.json");
    m_recordings = home + QStringLiteral("/.local/share/The Vellicor/Recoverable Recordings");
}

WaylandVellicor::~WaylandVellicor() { stop(); }

void WaylandVellicor::setSettings(const QJsonObject& settings) {
    TestEnvironment::writeFile(m_settings, QJsonDocument(settings).toJson());
}

bool WaylandVellicor::start() {
    QProcessEnvironment environment = WaylandSession::environment();
    TestEnvironment::pointHomeAt(environment, m_home.path());
    // The session's environment may carry a forced Qt platform; without it the application picks
    // its platform from the session's display variables.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Runs last, so a test's changes override both the session's variables and the home
    // redirection.
    if (adjustEnvironment) adjustEnvironment(environment);
    // Cleared per start, so text logged by an earlier run cannot satisfy logged after a restart.
    m_output.clear();
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(VELLICOR_BINARY_DIR "/vellicor"), {});
    return m_process.waitForStarted(int(TestEnvironment::kPatience.count()));
}

void WaylandVellicor::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    // terminate asks the process to quit; if it is still running once the patience runs out, kill
    // ends it outright.
    if (!TestEnvironment::waitUntil([&] { return m_process.state() == QProcess::NotRunning; })) m_process.kill();
    m_process.waitForFinished();
}

QByteArray WaylandVellicor::output() {
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

bool WaylandVellicor::logged(const QByteArray& text) {
    // The wait also ends if the process exits, so a crash fails at once instead of after the full
    // patience; the second check then tells which case ended it.
    return TestEnvironment::waitUntil(
               [&] { return output().contains(text) || m_process.state() == QProcess::NotRunning; }) &&
           output().contains(text);
}

QStringList WaylandVellicor::recordings() const {
    return QDir(m_recordings).entryList({QStringLiteral("*.wav")}, QDir::Files);
}

QJsonArray WaylandVellicor::history() const {
    QFile file(m_settings);
    // A missing or unreadable settings file gives an empty history rather than an error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonValue history =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("TranscriptionHistory"));
    // The history is stored as an object whose "$data" member holds JSON in base64; a missing
    // member decodes to empty bytes and so an empty array.
    const QByteArray json =
        QByteArray::fromBase64(history.toObject().value(QStringLiteral("$data")).toString().toLatin1());
    return QJsonDocument::fromJson(json).array();
}

bool playIntoMicrophone(const QString& path) {
    // paplay plays the file into the sink named by VELLICOR_TEST_SINK; this succeeds only if
    // playback finishes within the patience and exits with 0.
    QProcess play;
    play.start(QStringLiteral("paplay"),
               {QStringLiteral("--device=") + qEnvironmentVariable("VELLICOR_TEST_SINK"), path});
    return play.waitForFinished(int(TestEnvironment::kPatience.count())) && play.exitCode() == 0;
}
