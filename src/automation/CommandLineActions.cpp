#include "automation/CommandLineActions.h"

#include "history/UsageTracker.h"

#include "automation/AutomationActions.h"
#include "automation/AutomationArguments.h"
#include "automation/AutomationService.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/HotkeyOwnership.h"
#include "platform/AutomationChannel.h"
#include "platform/DisplayConnection.h"
#include "platform/InstanceRegistry.h"
#include "platform/Log.h"
#include "platform/UserNotifier.h"
#include "settings/AppDefaults.h"
#include "settings/ApplicationIdentifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {
const char* const kUsage =
    "usage: vellicor transcribe FILE\n"
    "       vellicor translate --to LANGUAGES TEXT\n"
    "       vellicor usage [--notify]\n"
    "       vellicor open\n"
    "       vellicor hotkey press|release|toggle|tap\n"
    "       vellicor [--help | --version]\n";

// The usage, then what each action does and how a running application answers.
const char* const kHelp =
    "\n"
    "Without an action, starts The Vellicor in the system tray.\n"
    "\n"
    "Actions:\n"
    "  transcribe FILE        Transcribe an audio or video file with the engine set in the\n"
    "                         preferences; prints the transcript (or its translation).\n"
    "                         A name starting with a dash goes after \"--\".\n"
    "  translate --to LANGUAGES TEXT\n"
    "                         Translate TEXT into the comma-separated LANGUAGES.\n"
    "  usage [--notify]       Print the transcription totals and the estimated cost;\n"
    "                         --notify also shows them as a desktop notification.\n"
    "  open                   Bring The Vellicor forward, starting it when it does not run.\n"
    "  hotkey press|release|toggle|tap\n"
    "                         Act as the dictation hotkey of the running The Vellicor, for a\n"
    "                         key binding of the desktop (Wayland desktops without a shortcut\n"
    "                         service, such as sway): press and release run the chosen\n"
    "                         hotkey's gesture (bind both for Menu held to talk), tap is a\n"
    "                         key let go after a press (bind it to the release of Alt\n"
    "                         tapped alone for the double tap), toggle starts or ends a\n"
    "                         dictation. A release that comes late still ends the hold.\n"
    "\n"
    "Options:\n"
    "  -h, --help             Print this help and exit.\n"
    "  --version              Print the version and exit.\n"
    "\n"
    "Results go to standard output, errors to standard error. Exit status: 0 on success,\n"
    "1 when the action failed, 2 for a command line that cannot be understood. An action\n"
    "gives up when a running The Vellicor does not answer within 5 seconds; transcribe\n"
    "and translate then wait for the work as long as it takes.\n"
    "\n"
    "While The Vellicor runs, it answers the actions on the session bus:\n"
    "  name       com.brambleway.murmelo.Automation\n"
    "  object     /com/brambleway/murmelo/Automation\n"
    "  interface  com.brambleway.murmelo.Automation\n"
    "  methods    Ping() -> ()\n"
    "             TranscribeAudioFile(h file, s name) -> s\n"
    "             TranslateText(s text, s languages) -> s\n"
    "             GetUsageAndCostSummary() -> s\n"
    "             StartRecording() -> s\n"
    "             Hotkey(s command, x monotonic nanoseconds) -> ()\n";

bool asksForHelp(const QByteArray& argument) { return argument == "--help" || argument == "-h"; }

// How long a command waits for the ownership lock of an application that is just starting
// or ending.
constexpr int kLockWaitMilliseconds = 2000;

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// For a desktop launcher, whose standard output nobody reads.
void showNotification(const QString& text) {
    UserNotifier::shared().add(UserNotificationRequest{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                       {QStringLiteral("The Vellicor"), text, false}});
    // The request leaves on the bus connection's own thread: give it a moment to go out.
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
}

int report(const AutomationReply& reply, bool printsResult, bool notify = false, bool isRelease = false) {
    if (!reply.succeeded) {
        // A release is never refused, however late it arrives: the copy still ends the hold.
        print(stderr, reply.unanswered && isRelease ? reply.text + QStringLiteral(" The hold ends when it answers.")
                                                    : reply.text);
        return CommandLineActions::kActionFailed;
    }
    if (printsResult) print(stdout, reply.text);
    if (notify) showNotification(reply.text);
    return 0;
}

// The work done in this process, while no application runs.
AutomationReply runHere(AutomationRequest request) {
    std::optional<AutomationReply> answer;
    QEventLoop loop;
    AutomationService::handle(std::move(request), [&](const AutomationReply& reply) {
        answer = reply;
        loop.quit();
    }, {});
    if (!answer) loop.exec();
    // A history saved by the work is on disk before the command lets go of its lock.
    UsageTracker::finishHistoryWrites();
    return *answer;
}

// Who holds the ownership lock when no running copy answers: an application registers its copy
// on the bus before it takes the lock and keeps that name until it ends, while a command that
// works without the application registers nothing. Without a bus nobody can tell.
bool anotherCommandHoldsTheLock(const QString& identifier) {
    const std::unique_ptr<InstanceRegistry> registry = InstanceRegistry::create();
    return registry->isAvailable() && registry->runningInstances(identifier).empty();
}

int startApplication() {
    if (const std::optional<QString> problem = DisplayConnection::problem()) {
        print(stderr, QStringLiteral("vellicor: ") + *problem);
        return CommandLineActions::kActionFailed;
    }
    // The application outlives this command and must not write into its output: a reader
    // that is gone by then (a pipe closed after the command ended) would end the
    // application at its first log line.
    QProcess application;
    application.setProgram(QCoreApplication::applicationFilePath());
    application.setStandardInputFile(QProcess::nullDevice());
    application.setStandardOutputFile(QProcess::nullDevice());
    application.setStandardErrorFile(QProcess::nullDevice());
    if (!application.startDetached()) {
        print(stderr, QStringLiteral("vellicor: cannot start The Vellicor"));
        return CommandLineActions::kActionFailed;
    }
    return 0;
}
}  // namespace

namespace {
bool isAction(const QByteArray& word) {
    return word == "transcribe" || word == "translate" || word == "usage" || word == "open" || word == "hotkey";
}
}  // namespace

// Every word in front is taken: an action, or a mistake to report. Options in front are
// ours only when they ask for help or the version; the others are Qt's, for the application.
// After a "--" in front, the next word is the action whatever it looks like.
bool CommandLineActions::isCommand(int argc, char** argv) {
    if (argc < 2) return false;
    const QByteArray first(argv[1]);
    if (first == "--") return argc > 2;
    return !first.startsWith('-') || asksForHelp(first) || first == "--version";
}

int CommandLineActions::usageError(const QString& problem) {
    print(stderr, QStringLiteral("vellicor: ") + problem);
    std::fputs(kUsage, stderr);
    return kUsageError;
}

int CommandLineActions::run(int argc, char** argv) {
    // A command says when it started: a hotkey gesture is timed from it, and the wait for the
    // running copy's answer counts from it.
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    const bool optionsEnded = QByteArray(argv[1]) == "--";
    const int actionIndex = optionsEnded ? 2 : 1;
    const QByteArray first(argv[actionIndex]);
    if (!optionsEnded && first == "--version") {
        std::fputs("vellicor " VELLICOR_VERSION "\n", stdout);
        return 0;
    }
    const bool helpFirst = !optionsEnded && asksForHelp(first);
    if (!helpFirst && !isAction(first))
        return usageError(QStringLiteral("unknown action %1").arg(QString::fromLocal8Bit(first)));
    QList<QByteArray> words;
    for (int i = actionIndex; i < argc; ++i) words.append(QByteArray(argv[i]));
    AutomationArguments::CommandLine parsed = AutomationArguments::parseCommandLine(words);
    if (helpFirst || parsed.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parsed.problem) return usageError(*parsed.problem);
    Log::useStandardError();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("The Vellicor"));
    AutomationRequest& request = parsed.request;
    const bool printsResult = request.action != AutomationRequest::Action::startRecording &&
                              request.action != AutomationRequest::Action::hotkey;
    request.sentAt = qint64(started.tv_sec) * 1000000000 + started.tv_nsec;
    request.patienceMs = int(HotkeyManager::commandPatience * 1000);

    if (request.action == AutomationRequest::Action::transcribeAudioFile) {
        // Opened here, with this user's rights and working folder; the descriptor travels.
        request.fileName = QFile::decodeName(parsed.filePath);
        // Not blocking, so a named pipe is refused rather than waited on.
        request.fileDescriptor = ::open(parsed.filePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (request.fileDescriptor < 0) {
            print(stderr, AutomationActions::fileError(request.fileName, errno).description);
            return kActionFailed;
        }
    }
    const QString identifier = applicationIdentifier();
    const QDeadlineTimer deadline(kLockWaitMilliseconds);
    while (true) {
        if (const std::optional<AutomationReply> reply = AutomationClient::send(identifier, request)) {
            if (request.fileDescriptor >= 0) ::close(request.fileDescriptor);
            return report(*reply, printsResult, parsed.notify,
                          request.action == AutomationRequest::Action::hotkey && request.hotkeyCommand == u"release");
        }
        switch (request.action) {
        case AutomationRequest::Action::startRecording:
            return startApplication();
        case AutomationRequest::Action::hotkey:
            print(stderr, QStringLiteral("The Vellicor is not running, so no dictation can start."));
            return kActionFailed;
        case AutomationRequest::Action::usageSummary:  // reads only
            return report(runHere(request), printsResult, parsed.notify);
        case AutomationRequest::Action::transcribeAudioFile:
        case AutomationRequest::Action::translateText:
            break;
        }
        // Only one process writes the settings: without the application, the one that
        // holds its ownership lock.
        HotkeyOwnership& ownership = HotkeyOwnership::shared();
        if (ownership.acquire()) {
            registerAppDefaults();
            const AutomationReply reply = runHere(request);
            ownership.release();
            return report(reply, printsResult);
        }
        if (deadline.hasExpired()) {
            if (request.fileDescriptor >= 0) ::close(request.fileDescriptor);
            print(stderr, anotherCommandHoldsTheLock(identifier)
                              ? QStringLiteral("Another vellicor command is working while The Vellicor is not "
                                               "running. Try again when it has finished.")
                              : QStringLiteral("The Vellicor is running but does not answer. Try again."));
            return kActionFailed;
        }
        QThread::msleep(100);
    }
}
