/*
 * Helpers the capture tests share. run() executes a command and fails the test when it does not
 * exit cleanly. PrivateMicrophone loads a null sink and a source remapped from that sink's monitor
 * on the harness's server, so whatever is played into the sink is heard by the source.
 * PrivateSoundServer starts a separate pulseaudio from a script it writes, and can freeze, resume
 * or kill it. makeSentence, makeTone and play produce the sounds, readWav reads them back, and
 * bestMatch and soundSpan compare what was played with what was recorded.
 */
#include "PulseTestSupport.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace PulseTestSupport {

// Waits up to a minute. Success needs a normal exit with code 0, and any failure adds a test
// failure with the command and its standard error. The trimmed standard output is still returned,
// and PrivateMicrophone keeps it as the module index that pactl prints.
QString run(const QString& program, const QStringList& arguments, bool* ok) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    const bool success = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok) *ok = success;
    EXPECT_TRUE(success) << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                         << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

PrivateMicrophone::PrivateMicrophone(const QString& tag, const QString& microphoneDescription)
    : description(microphoneDescription) {
    // The tag and the process id keep names apart between tests and processes sharing one server;
    // for example, tag "kill" in process 4242 gives vellicor_mic_kill_4242 and
    // vellicor_speaker_kill_4242.
    const QString unique = QStringLiteral("%1_%2").arg(tag).arg(QCoreApplication::applicationPid());
    sinkName = QStringLiteral("vellicor_speaker_") + unique;
    sourceName = QStringLiteral("vellicor_mic_") + unique;
    m_sinkModule = run(QStringLiteral("pactl"),
                       {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=") + sinkName, QStringLiteral("rate=48000"), QStringLiteral("channels=2"),
                        QStringLiteral("norewinds=1"),
                        QStringLiteral("sink_properties=device.description=Speaker-") + unique});
    // The source reads the sink's monitor and carries the given description, which is the name the
    // recorder reports for it. An empty module index from a failed load means nothing is unloaded
    // later.
    m_sourceModule = run(QStringLiteral("pactl"),
                         {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                          QStringLiteral("source_name=") + sourceName, QStringLiteral("master=") + sinkName + ".monitor",
                          QStringLiteral("source_properties=device.description=") + description});
}

PrivateMicrophone::~PrivateMicrophone() {
    // The source is unloaded before the sink it reads from.
    unplugMicrophone();
    if (!m_sinkModule.isEmpty()) run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_sinkModule});
}

void PrivateMicrophone::unplugMicrophone() {
    // Empty after an unplug or a failed load, so unplugging twice, or destroying after an unplug,
    // runs pactl only once.
    if (m_sourceModule.isEmpty()) return;
    run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_sourceModule});
    m_sourceModule.clear();
}

PrivateSoundServer::PrivateSoundServer(const QString& folder) {
    // The socket inside the folder, as "unix:" plus its path, is the address clients pass as
    // PULSE_SERVER or --server.
    const QString socket = folder + QStringLiteral("/native");
    address = QStringLiteral("unix:") + socket;
    QFile script(folder + QStringLiteral("/default.pa"));
    if (!script.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << script.fileName().toStdString();
        return;
    }
    // The server listens anonymously on that socket and makes the remapped source its default,
    // mirroring the sink and source of PrivateMicrophone.
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=%2 rate=48000 channels=2 norewinds=1\n"
                                "load-module module-remap-source source_name=%3 master=%2.monitor\n"
                                "set-default-source %3\n")
                     .arg(socket, sinkName, sourceName)
                     .toUtf8());
    script.close();
    m_server = std::make_unique<QProcess>();
    // Off the session bus: the harness's server holds the sound server's name there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The bus address points at a path in the folder that nothing listens on, so this server stays
    // off the harness's session bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + folder + QStringLiteral("/no-bus"));
    m_server->setProcessEnvironment(environment);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(), QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--log-target=file:") + folder + QStringLiteral("/pulse.log")});
    // A started process is not yet a usable server: this waits until "pactl info" answers at the
    // address, and isRunning() reports false otherwise.
    m_running = m_server->waitForStarted(TestEnvironment::kPatienceMilliseconds) &&
                TestEnvironment::waitUntil([this] {
                    QProcess info;
                    info.start(QStringLiteral("pactl"), {QStringLiteral("-s"), address, QStringLiteral("info")});
                    return info.waitForFinished(TestEnvironment::kPatienceMilliseconds) && info.exitCode() == 0;
                });
    EXPECT_TRUE(m_running) << "the private sound server did not answer";
}

PrivateSoundServer::~PrivateSoundServer() {
    // A server frozen by hang() is continued first, then killed and waited for.
    resume();
    kill();
}

bool PrivateSoundServer::isRunning() const { return m_running; }

void PrivateSoundServer::kill() {
    // Does nothing when the server never started or has already ended, so the destructor may
    // follow an explicit kill().
    if (!m_server || m_server->state() == QProcess::NotRunning) return;
    m_server->kill();
    m_server->waitForFinished(TestEnvironment::kPatienceMilliseconds);
    m_running = false;
}

void PrivateSoundServer::hang() {
    // SIGSTOP freezes the server with its socket still open, so clients' calls go unanswered
    // instead of failing.
    if (m_server && m_server->state() == QProcess::Running) ::kill(pid_t(m_server->processId()), SIGSTOP);
}

void PrivateSoundServer::resume() {
    if (m_server && m_server->state() == QProcess::Running) ::kill(pid_t(m_server->processId()), SIGCONT);
}

// Samples are interleaved, so this takes every channels-th sample starting at index; with 2
// channels, index 1 gives samples 1, 3, 5 and so on. The result is empty when a failed read left
// channels at zero or below.
std::vector<float> Wav::channel(int index) const {
    std::vector<float> result;
    if (channels <= 0) return result;
    for (size_t i = size_t(index); i < samples.size(); i += size_t(channels)) result.push_back(samples[i]);
    return result;
}

Wav readWav(const QString& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    // An unreadable file gives an empty Wav, which callers check through its rate and frame count.
    if (!file) return wav;
    wav.frames = info.frames;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file, wav.samples.data(), info.frames);
    // Samples shrink to the frames actually read, so samples.size() can fall short of frames times
    // channels when the header counts more than the file holds.
    wav.samples.resize(size_t(std::max<sf_count_t>(read, 0)) * size_t(info.channels));
    sf_close(file);
    return wav;
}

QString makeSentence(const QString& folder) {
    const QString raw = folder + QStringLiteral("/sentence-raw.wav");
    const QString path = folder + QStringLiteral("/sentence.wav");
    run(QStringLiteral("espeak-ng"),
        {QStringLiteral("-w"), raw, QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank.")});
    // espeak-ng writes at its own rate, and sox converts the result to 48000 Hz mono, the rate of
    // the recordings it is compared with.
    run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                QStringLiteral("1"), path});
    return path;
}

void play(const QString& path, const QString& sink, const QString& server) {
    QStringList arguments{QStringLiteral("--device=") + sink, path};
    // Without a server given, paplay goes to the server named in the environment.
    if (!server.isEmpty()) arguments.prepend(QStringLiteral("--server=") + server);
    run(QStringLiteral("paplay"), arguments);
}

QString makeTone(const QString& folder, double before, double seconds, double silence) {
    const QString path = folder + QStringLiteral("/tone.wav");
    // Generates `seconds` of a 440 Hz sine at half volume, padded with `before` seconds of silence
    // in front and `silence` after. For example, makeTone(dir, 4, 1.5, 0.6) gives 6.1 s, of which
    // 1.5 s sounds. Each call overwrites tone.wav.
    run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                QStringLiteral("1"), path, QStringLiteral("synth"), QString::number(seconds),
                                QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                                QStringLiteral("0.5"), QStringLiteral("pad"), QString::number(before),
                                QString::number(silence)});
    return path;
}

namespace {
// Averages of `factor` samples: a coarse copy for the first search.
std::vector<double> decimate(const std::vector<float>& samples, size_t factor) {
    // Trailing samples that do not fill a group are dropped; for example, 20 samples with factor 8
    // give 2 averages.
    std::vector<double> result(samples.size() / factor);
    for (size_t i = 0; i < result.size(); ++i) {
        double sum = 0;
        for (size_t k = 0; k < factor; ++k) sum += samples[i * factor + k];
        result[i] = sum / double(factor);
    }
    return result;
}

// Normalized correlation of the reference against the recording shifted by lag, over their
// overlap. It is 1 for the same shape at any gain, and 0 when either side is silent.
template <typename T>
double correlationAt(const std::vector<T>& reference, const std::vector<T>& recorded, size_t lag) {
    double dot = 0, a = 0, b = 0;
    for (size_t i = 0; i < reference.size() && lag + i < recorded.size(); ++i) {
        dot += double(reference[i]) * double(recorded[lag + i]);
        a += double(reference[i]) * double(reference[i]);
        b += double(recorded[lag + i]) * double(recorded[lag + i]);
    }
    return (a > 0 && b > 0) ? dot / std::sqrt(a * b) : 0;
}
}  // namespace

Match bestMatch(const std::vector<float>& reference, const std::vector<float>& recorded) {
    // Every lag is first tried on the eighth-rate copies. The full-rate search then covers two
    // coarse steps either side of the best coarse lag times 8; for example, a coarse lag of 100
    // gives fine lags 784 to 816.
    constexpr size_t kFactor = 8;
    const std::vector<double> coarseReference = decimate(reference, kFactor);
    const std::vector<double> coarseRecorded = decimate(recorded, kFactor);
    Match coarse;
    // A recording shorter than the reference returns a correlation of 0.
    if (coarseRecorded.size() < coarseReference.size()) return coarse;
    for (size_t lag = 0; lag + coarseReference.size() <= coarseRecorded.size(); ++lag) {
        const double c = correlationAt(coarseReference, coarseRecorded, lag);
        if (c > coarse.correlation) coarse = {c, long(lag)};
    }
    Match fine;
    const long center = coarse.lag * long(kFactor);
    for (long lag = std::max(0L, center - long(kFactor) * 2); lag <= center + long(kFactor) * 2; ++lag) {
        // Stops at the first lag where the reference would run past the recording's end.
        if (size_t(lag) + reference.size() > recorded.size()) break;
        const double c = correlationAt(reference, recorded, size_t(lag));
        if (c > fine.correlation) fine = {c, lag};
    }
    return fine;
}

double soundSpan(const std::vector<float>& samples, double rate) {
    float loudest = 0;
    for (float sample : samples) loudest = std::max(loudest, std::fabs(sample));
    if (loudest <= 0) return 0;
    // The span from the first to the last sample louder than a tenth of the peak, in seconds. At
    // 48000 Hz, loud samples from 4800 through 76799 give 72000 / 48000 = 1.5 s.
    const float threshold = loudest / 10;
    auto loud = [threshold](float sample) { return std::fabs(sample) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return double(std::distance(first, last.base())) / rate;
}

}  // namespace PulseTestSupport
