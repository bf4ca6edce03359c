// Records from the microphone named on the command line with a reader that is held back: the
// handler of the first buffer waits for a line on standard input, so the audio piles up
// behind it, and the reader then goes on a little slower than real time, as on a busy machine.
// Prints "RECORDING <path>", then "HELD" once the reader is held. With "--reader-free" after
// the microphone the reader is never held and "READING" follows the first buffer instead (for
// a test that freezes the whole process). SIGUSR1 stops the recording ("STOPPING" first);
// "STOPPED" once the recording has ended, stopped or interrupted, and the process exits.
#include "capture/AudioRecorder.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {
std::atomic<bool> stopAsked{false};
void askStop(int) { stopAsked = true; }

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGUSR1, askStop);
    const QString device = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    AudioRecorder& recorder = AudioRecorder::shared();
    const bool readerFree = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--reader-free");
    std::atomic<bool> held{false};
    const std::optional<QUrl> url = recorder.startRecording(device, false, [&held, readerFree](const AudioBuffer&) {
        if (readerFree) {
            if (!held.exchange(true)) say("READING");
            return;
        }
        if (held.exchange(true)) {
            // A slow reader: 100 ms for each 85 ms block. Not a wait for anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        say("HELD");
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return;
    });
    if (!url) {
        std::fprintf(stderr, "%s\n", qPrintable(recorder.lastErrorMessage().value_or(QString())));
        return 1;
    }
    std::printf("RECORDING %s\n", qPrintable(url->toLocalFile()));
    std::fflush(stdout);
    QObject::connect(&recorder, &AudioRecorder::isRecordingChanged, &app, [&] {
        if (recorder.isRecording()) return;
        say("STOPPED");
        app.quit();
    });
    // A signal handler may only set a flag: the main thread looks at it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&recorder] {
        if (!stopAsked.exchange(false)) return;
        say("STOPPING");
        recorder.stopRecording();
    });
    poll.start(10);
    return app.exec();
}
