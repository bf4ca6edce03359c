#include "automation/CommandLineActions.h"

#include "app/UsageTracker.h"

#include "app/AppDefaults.h"
#include "app/ApplicationIdentifier.h"
#include "automation/AutomationActions.h"
#include "automation/AutomationArguments.h"
#include "automation/AutomationService.h"
#include "hotkeys/HotkeyOwnership.h"
#include "platform/AutomationChannel.h"
#include "platform/DisplayConnection.h"
#include "platform/Log.h"
#include "platform/UserNotifier.h"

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
#include <unistd.h>

namespace {
const char* const kUsage =
    "usage: vellicor transcribe FILE\n"
    "       vellicor translate --to LANGUAGES TEXT\n"
    "       vellicor usage [--notify]\n"
    "       vellicor open\n";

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

int report(const AutomationReply& reply, bool printsResult, bool notify = false) {
    if (!reply.succeeded) {
        print(stderr, reply.text);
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

bool CommandLineActions::isCommand(int argc, char** argv) {
    if (argc < 2) return false;
    const QByteArray command(argv[1]);
    return command == "transcribe" || command == "translate" || command == "usage" || command == "open";
}

int CommandLineActions::run(int argc, char** argv) {
    QList<QByteArray> words;
    for (int i = 1; i < argc; ++i) words.append(QByteArray(argv[i]));
    AutomationArguments::CommandLine parsed = AutomationArguments::parseCommandLine(words);
    if (parsed.problem) {
        print(stderr, QStringLiteral("vellicor: ") + *parsed.problem);
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    Log::useStandardError();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("The Vellicor"));
    AutomationRequest& request = parsed.request;
    const bool printsResult = request.action != AutomationRequest::Action::startRecording;

    if (request.action == AutomationRequest::Action::transcribeAudioFile) {
        // Opened here, with this user's rights and working folder; the descriptor travels.
        request.fileName = QFile::decodeName(parsed.filePath);
        request.fileDescriptor = ::open(parsed.filePath.constData(), O_RDONLY | O_CLOEXEC);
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
            return report(*reply, printsResult, parsed.notify);
        }
        switch (request.action) {
        case AutomationRequest::Action::startRecording:
            return startApplication();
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
            print(stderr, QStringLiteral("The Vellicor is running but does not answer. Try again."));
            return kActionFailed;
        }
        QThread::msleep(100);
    }
}
