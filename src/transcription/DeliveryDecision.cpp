/*
 * Turns a job's settings into a paste, copy or no action, and prepares every sentence that a later
 * paste outcome might need. messageAfter then picks the sentence for an outcome, and noticeBody
 * appends the number of paste commands. A paste is chosen only when auto-paste is on, the job
 * allows pasting, and the live result mode is not live. Every other combination copies or does
 * nothing, according to copyToClipboard.
 */
#include "transcription/DeliveryDecision.h"

#include "transcription/PasteOutcome.h"

DeliveryDecision DeliveryDecision::decide(bool autoPaste, bool allowsPaste, LiveResultMode liveResultMode,
                                          bool copyToClipboard) {
    const bool liveOnly = liveResultMode == LiveResultMode::live;
    DeliveryDecision decision;
    if (autoPaste && allowsPaste && !liveOnly) {
        decision.action = Action::paste;
        // With copy-to-clipboard on, the pasted text stays on the clipboard; with it off, the
        // previous clipboard is to be put back.
        decision.restorePreviousClipboard = !copyToClipboard;
        decision.message =
            copyToClipboard
                ? QStringLiteral("Text was sent to the current field, kept on the clipboard, and saved to History.")
                : QStringLiteral("Text was sent to the current field, the previous clipboard was preserved, and the "
                                 "result was saved to History.");
        decision.previousNotKeptMessage = QStringLiteral(
            "Text was sent to the current field, but the previous clipboard could not be kept in full, and the "
            "result was saved to History.");
        decision.pasteFailedMessage =
            QStringLiteral("The paste command could not be sent. The transcription was saved to History.");
        // Only a paste whose previous clipboard is to come back waits for a window to take it.
        decision.notTakenMessage = QStringLiteral("No window took the paste within %1 seconds, so the text was left "
                                                  "on the clipboard and the previous clipboard was not put back. The "
                                                  "transcription was saved to History.")
                                       .arg(kPasteFetchWaitSeconds);
        decision.clipboardChangedMessage = QStringLiteral(
            "The clipboard changed before any window took the paste. The transcription was saved to History.");
        // The wait limit is formatted into these sentences when the decision is made, not when the
        // outcome is known.
        decision.unattributedMessage =
            QStringLiteral("Within %1 seconds a program read the text, but Vellicor could not tell whether it was the "
                           "window that was to paste it or one that reads every new clipboard (a clipboard manager or "
                           "the desktop's own), so the text was left on the clipboard and the previous clipboard was "
                           "not put back. The transcription was saved to History.")
                .arg(kPasteFetchWaitSeconds);
        decision.notTakenBeforeNextMessage =
            QStringLiteral("No window could be seen taking the paste within %1 seconds, and the next transcription, which waited "
                           "for it, was then pasted in its place. The transcription was saved to History.")
                .arg(kPasteFetchWaitSeconds);
        return decision;
    }
    // On this path the paste-outcome sentences stay empty, so messageAfter gives empty text for
    // any outcome except taken.
    decision.action = copyToClipboard ? Action::copy : Action::none;
    // The "no second copy" wording is used only when the job could have pasted; a job that
    // disallows pasting gets the plain copy or save sentence.
    if (liveOnly && allowsPaste) {
        decision.message = copyToClipboard ? QStringLiteral("No second copy was pasted. The finished transcription was "
                                                            "kept on the clipboard and saved to History.")
                                           : QStringLiteral("No second copy was pasted. The finished transcription was "
                                                            "saved to History.");
    } else {
        decision.message = copyToClipboard ? QStringLiteral("Text was copied and saved to History.")
                                           : QStringLiteral("Text was saved to History without changing the clipboard.");
    }
    return decision;
}

// Taken, and any value outside the listed cases, fall through to the general message.
const QString& DeliveryDecision::messageAfter(PasteOutcome outcome) const {
    switch (outcome) {
    case PasteOutcome::refused: return pasteFailedMessage;
    case PasteOutcome::notTaken: return notTakenMessage;
    case PasteOutcome::clipboardChanged: return clipboardChangedMessage;
    case PasteOutcome::unattributed: return unattributedMessage;
    case PasteOutcome::notTakenBeforeNext: return notTakenBeforeNextMessage;
    case PasteOutcome::takenPreviousNotKept: return previousNotKeptMessage;
    case PasteOutcome::taken: break;
    }
    return message;
}

QString DeliveryDecision::noticeBody(const QString& message, qint64 pasteCommandsIssued) {
    // Negative counts are clamped to zero. For example, one command gives "... issued 1 paste
    // command." and zero gives "... issued 0 paste commands."
    const qint64 issued = qMax<qint64>(pasteCommandsIssued, 0);
    return message + QStringLiteral(" Vellicor issued ") + QString::number(issued) + QStringLiteral(" paste command") +
           (issued == 1 ? QStringLiteral(".") : QStringLiteral("s."));
}
