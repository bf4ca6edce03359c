/*
 * Dispatches each automation request to its action and turns the action's result into a reply:
 * success with the text, or failure with the error's description. publish registers an endpoint
 * whose handler forwards every request to handle along with the bring-to-front callback. A failure
 * to register is logged and returned as false.
 */
#include "automation/AutomationService.h"

#include "automation/AutomationActions.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Log.h"

#include <QHash>

namespace {
AutomationReply replyOf(const AutomationActions::Result& result) {
    if (const QString* text = std::get_if<QString>(&result)) return {true, *text};
    return {false, std::get<AppError>(result).description};
}
}  // namespace

void AutomationService::handle(AutomationRequest request, const AutomationEndpoint::Responder& respond,
                               const std::function<void()>& bringToFront) {
    // `respond` is copied into the wrapper so the answer can still be given after this call
    // returns, once an action finishes asynchronously.
    auto answer = [respond](const AutomationActions::Result& result) { respond(replyOf(result)); };
    switch (request.action) {
    case AutomationRequest::Action::transcribeAudioFile:
        AutomationActions::transcribeAudioFile(request.fileDescriptor, request.fileName, answer);
        return;
    case AutomationRequest::Action::translateText:
        AutomationActions::translateText(request.text, request.targetLanguages, answer);
        return;
    case AutomationRequest::Action::usageSummary:
        // The summary is built synchronously, so the reply goes out before this returns.
        respond({true, AutomationActions::usageSummary()});
        return;
    case AutomationRequest::Action::startRecording:
        // The callback is optional; the request is answered with success and no text either way.
        if (bringToFront) bringToFront();
        respond({true, {}});
        return;
    case AutomationRequest::Action::hotkey: {
        // These are the words parseCommandLine accepts, but a D-Bus caller may send any string, so
        // an unknown command is refused here.
        static const QHash<QString, HotkeyManager::Command> commands{
            {QStringLiteral("press"), HotkeyManager::Command::press},
            {QStringLiteral("release"), HotkeyManager::Command::release},
            {QStringLiteral("toggle"), HotkeyManager::Command::toggle},
            {QStringLiteral("tap"), HotkeyManager::Command::tap}};
        const auto command = commands.constFind(request.hotkeyCommand);
        if (command == commands.constEnd()) {
            respond({false, QStringLiteral("The hotkey command is press, release, toggle or tap.")});
            return;
        }
        HotkeyManager& hotkeys = HotkeyManager::shared();
        // Answered as soon as it is judged, before its gesture runs: the command line waits
        // only for this answer, and a dictation's start, however slow, must not make it
        // report a command that was acted on as failed.
        hotkeys.receiveCommand(*command, request.sentAt, [&](HotkeyManager::CommandResult result) {
            // Every command result gets exactly one reply; only accepted counts as success.
            switch (result) {
            case HotkeyManager::CommandResult::accepted: respond({true, {}}); return;
            case HotkeyManager::CommandResult::noHotkey:
                respond({false, QStringLiteral("The Vellicor has no hotkey registered to act on.")});
                return;
            case HotkeyManager::CommandResult::unavailable: respond({false, hotkeys.registrationMessage()}); return;
            // The request's sentAt is later than the current clock.
            case HotkeyManager::CommandResult::stampAhead:
                respond({false, QStringLiteral("The hotkey command says it started later than the clock of The "
                                               "Vellicor reads now, so it was refused.")});
                return;
            case HotkeyManager::CommandResult::tooLate:
                respond({false, QStringLiteral("The hotkey command reached The Vellicor too late and was dropped.")});
                return;
            }
        });
        return;
    }
    }
}

bool AutomationService::publish(const QString& applicationIdentifier, std::function<void()> bringToFront) {
    QString error;
    std::unique_ptr<AutomationEndpoint> endpoint = AutomationEndpoint::publish(
        applicationIdentifier,
        [bringToFront](AutomationRequest request, AutomationEndpoint::Responder respond) {
            handle(std::move(request), respond, bringToFront);
        },
        &error);
    // `error` is filled in by the endpoint when publishing fails, and is logged with the reason.
    if (!endpoint) {
        Log::line(QStringLiteral("Automation: the command-line actions are not offered: %1").arg(error));
        return false;
    }
    endpoint.release();  // kept for the life of the process
    return true;
}
