#include "automation/CommandLineActions.h"

#include "history/UsageTracker.h"

#include "automation/AutomationActions.h"
#include "automation/AutomationService.h"
#include "hotkeys/HotkeyOwnership.h"
#include "platform/AutomationChannel.h"
#include "platform/DisplayConnection.h"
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

struct Parsed {
    AutomationRequest request;
    bool notify = false;  // usage: also show the summary as a desktop notification
    QByteArray filePath;  // transcribe: the name exactly as given
    std::optional<QString> problem;
};

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The subcommand's operands: options first, "--" ends them.
Parsed parse(int argc, char** argv) {
    Parsed parsed;
    const QByteArray command(argv[1]);
    QList<QByteArray> operands;
    std::optional<QString> languages;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && command == "translate" && argument == "--to" && i + 1 < argc) {
            languages = QString::fromUtf8(argv[++i]);
        } else if (!optionsEnded && command == "translate" && argument.startsWith("--to=")) {
            languages = QString::fromUtf8(argument.mid(5));
        } else if (!optionsEnded && command == "usage" && argument == "--notify") {
            parsed.notify = true;
        } else if (!optionsEnded && argument.startsWith('-') && argument.size() > 1) {
            parsed.problem = QStringLiteral("unknown option %1").arg(QString::fromUtf8(argument));
            return parsed;
        } else {
            operands.append(argument);
        }
    }
    AutomationRequest& request = parsed.request;
    if (command == "transcribe") {
        request.action = AutomationRequest::Action::transcribeAudioFile;
        if (operands.size() != 1) parsed.problem = QStringLiteral("transcribe takes one file");
        else parsed.filePath = operands.constFirst();
    } else if (command == "translate") {
        request.action = AutomationRequest::Action::translateText;
        if (operands.size() != 1) parsed.problem = QStringLiteral("translate takes one text");
        else request.text = QString::fromUtf8(operands.constFirst());
        request.targetLanguages = languages.value_or(QString());
    } else {
        request.action = command == "usage" ? AutomationRequest::Action::usageSummary
                                            : AutomationRequest::Action::startRecording;
        if (!operands.isEmpty()) parsed.problem = QStringLiteral("%1 takes no operands").arg(QString::fromUtf8(command));
    }
    return parsed;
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
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {})) {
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
    Parsed parsed = parse(argc, argv);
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
