#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One request for an automation action, carried from a command line to the running
// application. A file travels as an open descriptor, never as a path: the application
// reads what the caller could open, whatever its name.
struct AutomationRequest {
    enum class Action { transcribeAudioFile, translateText, usageSummary, startRecording, hotkey };
    Action action = Action::usageSummary;
    int fileDescriptor = -1;  // transcribeAudioFile; the receiver owns it
    QString fileName;         // transcribeAudioFile: the file's name, for its extension and messages
    QString text;             // translateText
    QString targetLanguages;  // translateText
    QString hotkeyCommand;    // hotkey: "press", "release", "toggle" or "tap"
    qint64 sentAt = 0;        // when the command started, ns of the monotonic clock
    // How long after `sentAt` the sender waits for the running copy's first answer; -1: for
    // ever. An action that waits for work (a transcription, a translation) is first answered
    // when the copy takes it, and then waits for the work as long as it takes.
    int patienceMs = -1;
};

// The answer: the result text, or the sentence of the error.
struct AutomationReply {
    bool succeeded = true;
    QString text;
    bool unanswered = false;  // the running copy did not answer within the request's patience
};

// The running application's side: answers requests until destroyed. Replies may come
// later than the request (they wait for the work to end).
class AutomationEndpoint {
public:
    using Responder = std::function<void(const AutomationReply&)>;
    using Handler = std::function<void(AutomationRequest request, Responder respond)>;
    virtual ~AutomationEndpoint() = default;

    // Publishes the actions of the copy registered as `applicationIdentifier`; none plus
    // `error` when they cannot be offered (no session bus, another copy offers them).
    static std::unique_ptr<AutomationEndpoint> publish(const QString& applicationIdentifier, Handler handler,
                                                       QString* error = nullptr);
};

// The command line's side.
namespace AutomationClient {
// True when a running copy offers the actions.
bool isApplicationRunning(const QString& applicationIdentifier);
// Sends `request` and waits for the reply. A copy that does not answer within the request's
// patience gives an error reply; once it has taken work, the work's result is waited for
// however long it takes. None when no running copy answered (then the caller may do the
// work itself). Does not take over the request's descriptor.
std::optional<AutomationReply> send(const QString& applicationIdentifier, const AutomationRequest& request);
}  // namespace AutomationClient
