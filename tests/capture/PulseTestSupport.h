#pragma once

// Helpers for tests against the harness's real sound server: a private virtual microphone
// (a null sink and a source that hears it), speech made with espeak-ng, WAV reading and
// comparison of what was played with what was recorded.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace PulseTestSupport {

// Runs a program; its standard output, or nothing (and a test failure) when it fails.
QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr);

// A speaker and the microphone that hears it, loaded into the sound server for one test.
class PrivateMicrophone {
public:
    // `tag` makes the names unique; the description is the microphone's name.
    PrivateMicrophone(const QString& tag, const QString& description);
    ~PrivateMicrophone();
    PrivateMicrophone(const PrivateMicrophone&) = delete;
    PrivateMicrophone& operator=(const PrivateMicrophone&) = delete;

    // Unloads the microphone (the speaker stays until destruction).
    void unplugMicrophone();

    QString sinkName;
    QString sourceName;
    QString description;

private:
    QString m_sinkModule;
    QString m_sourceModule;
};

// A sound server of the test's own, with a speaker and the microphone that hears it, for a
// test that takes the server away.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const QString& folder);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // False (and a test failure) when it did not answer.
    bool isRunning() const;
    // Kills the server (SIGKILL) and waits until it is gone.
    void kill();
    // Stops the server (SIGSTOP): it hangs, answering nothing, until it is resumed or killed.
    void hang();
    // Lets a hanging server go on (SIGCONT); done on destruction too.
    void resume();

    QString address;  // for PULSE_SERVER or `pactl -s`
    QString sinkName = QStringLiteral("private_speaker");
    QString sourceName = QStringLiteral("private_mic");

private:
    std::unique_ptr<QProcess> m_server;
    bool m_running = false;
};

struct Wav {
    qint64 frames = -1;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved

    std::vector<float> channel(int index) const;
};
Wav readWav(const QString& path);

// A spoken sentence as a 48 kHz mono WAV file in `folder`; its path.
QString makeSentence(const QString& folder);
// Plays a file into the sink (of the given server, else the harness's); returns once it has
// been played.
void play(const QString& path, const QString& sink, const QString& server = QString());
// `before` seconds of silence, a tone of `seconds`, then `silence` seconds of silence, as a
// 48 kHz mono WAV file in `folder`.
QString makeTone(const QString& folder, double before, double seconds, double silence);

// The best normalized cross-correlation of `reference` inside `recorded`, and its lag.
struct Match {
    double correlation = 0;
    long lag = 0;
};
Match bestMatch(const std::vector<float>& reference, const std::vector<float>& recorded);

// Seconds between the first and the last sample louder than a tenth of the loudest.
double soundSpan(const std::vector<float>& samples, double rate);

}  // namespace PulseTestSupport
