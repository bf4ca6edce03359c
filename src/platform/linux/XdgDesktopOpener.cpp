// The desktop's xdg-open, started for each address in a process of our own so that its exit
// status tells whether a browser or file manager took the address.
#include "platform/DesktopOpener.h"
#include "platform/KeyringDesktopNames.h"

#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

namespace {

// The one argument xdg-open is given: a web address in its encoded form, or a folder's
// absolute path. None for anything the application does not open.
std::optional<QString> argumentFor(const QUrl& address) {
    if (!address.isValid()) return std::nullopt;
    const QString scheme = address.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (address.host().isEmpty()) return std::nullopt;
        return address.toString(QUrl::FullyEncoded);
    }
    if (scheme == QLatin1String("mailto")) {
        if (address.path().isEmpty()) return std::nullopt;
        return address.toString(QUrl::FullyEncoded);
    }
    if (!address.isLocalFile()) return std::nullopt;
    const QFileInfo folder(address.toLocalFile());
    if (!folder.isAbsolute() || !folder.isDir()) return std::nullopt;
    return QDir::cleanPath(folder.absoluteFilePath());
}

// The completion of one start, called for the first outcome only.
struct Outcome {
    DesktopOpener::Completion done;
    void report(bool opened) {
        if (done) std::exchange(done, nullptr)(opened);
    }
};

class XdgDesktopOpener final : public DesktopOpener {
public:
    explicit XdgDesktopOpener(std::chrono::milliseconds failureWindow) : m_failureWindow(failureWindow) {}

    void open(const QUrl& address, Completion done) override {
        auto outcome = std::make_shared<Outcome>(Outcome{std::move(done)});
        const std::optional<QString> argument = argumentFor(address);
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!argument || program.isEmpty()) {
            QTimer::singleShot(0, [outcome] { outcome->report(false); });
            return;
        }
        // Owned by nothing: it outlives this opener and is deleted once xdg-open has ended
        // (and been reaped). It is never killed.
        auto* process = new QProcess;
        process->setProgram(program);
        process->setArguments({*argument});
        process->setProcessEnvironment(KeyringDesktopNames::forChildProcesses());
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its complaints reach our stderr
        // A session of its own: a Ctrl+C in the application's terminal, or the end of that
        // terminal, does not reach the browser it starts.
        process->setChildProcessModifier([] { static_cast<void>(::setsid()); });
        QObject::connect(process, &QProcess::finished, process,
                         [process, outcome](int code, QProcess::ExitStatus status) {
                             outcome->report(status == QProcess::NormalExit && code == 0);
                             process->deleteLater();
                         });
        QObject::connect(
            process, &QProcess::errorOccurred, process,
            [process, outcome](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart) return;  // the others end in finished()
                outcome->report(false);
                process->deleteLater();
            },
            Qt::QueuedConnection);
        // Some desktops' xdg-open waits for the program it started: still running once a
        // failure would no longer be connected with the click, it took the address.
        QTimer::singleShot(m_failureWindow, process, [outcome] { outcome->report(true); });
        process->start();
    }

private:
    std::chrono::milliseconds m_failureWindow;
};

}  // namespace

DesktopOpener* createPlatformDesktopOpener(std::chrono::milliseconds failureWindow) {
    return new XdgDesktopOpener(failureWindow);
}
