// Starts a recording from the microphone named on the command line, prints
// "RECORDING <path>" and records until the process is killed.
#include "capture/AudioRecorder.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString device = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const std::optional<QUrl> url = AudioRecorder::shared().startRecording(device, false, {});
    if (!url) {
        std::fprintf(stderr, "%s\n", qPrintable(AudioRecorder::shared().lastErrorMessage().value_or(QString())));
        return 1;
    }
    std::printf("RECORDING %s\n", qPrintable(url->toLocalFile()));
    std::fflush(stdout);
    return app.exec();
}
