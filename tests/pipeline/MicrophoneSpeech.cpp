/*
 * Plays a speech file into the harness's virtual microphone sink with paplay and waits until the
 * recorder's file has grown by at least the playback's duration plus a margin. record first waits
 * for the recording to have frames and a sample rate, notes the frame count, plays the speech,
 * then turns the elapsed time into a target frame count. The one-recorder-less overload uses the
 * shared recorder.
 */
#include "MicrophoneSpeech.h"

#include "capture/AudioRecorder.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace MicrophoneSpeech {

bool play(const QString& path) {
    const QString sink = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_SINK"));
    if (sink.isEmpty()) return false;
    QProcess paplay;
    paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
    // The wait keeps the event loop turning for up to a minute; on timeout paplay is killed and
    // reaped so no process outlives the call.
    if (!TestEnvironment::waitUntil([&] { return paplay.state() == QProcess::NotRunning; }, 60s)) {
        paplay.kill();
        paplay.waitForFinished();
        return false;
    }
    // A crash or a nonzero exit code counts as a failed playback.
    return paplay.exitStatus() == QProcess::NormalExit && paplay.exitCode() == 0;
}

void record(const QString& recording, const QString& speech, double marginSeconds) {
    record(AudioRecorder::shared(), recording, speech, marginSeconds);
}

void record(AudioRecorder& recorder, const QString& recording, const QString& speech, double marginSeconds) {
    const QUrl url = QUrl::fromLocalFile(recording);
    auto framesWritten = [&] { return recorder.captureIntegrityState().snapshot(url).framesWritten; };
    // The rate is dereferenced after playback, so it must already be known here, as must the first
    // written frames.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return framesWritten() > 0 && recorder.activeSampleRate(); }));
    // The source's clock runs in real time: once the recording holds the time the playback
    // took and the margin more, the whole sentence is in it, however late the tap delivers.
    const qint64 framesBefore = framesWritten();
    QElapsedTimer playback;
    playback.start();
    ASSERT_TRUE(play(speech));
    const double rate = *recorder.activeSampleRate();
    // Elapsed time is in milliseconds: a 2400 ms playback with a 1.0 s margin at 48000 Hz asks for
    // framesBefore + 3.4 × 48000 = 163200 more frames.
    const qint64 enough = framesBefore + qint64((playback.elapsed() / 1000.0 + marginSeconds) * rate);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return framesWritten() >= enough; }, 60s))
        << framesWritten() << " of " << enough << " frames";
}

}  // namespace MicrophoneSpeech
