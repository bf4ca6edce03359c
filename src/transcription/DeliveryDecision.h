#pragma once

#include "transcription/PasteOutcome.h"
#include "transcription/LiveResultMode.h"

#include <QString>

// How a finished text reaches the user, and the sentence that says so.
struct DeliveryDecision {
    enum class Action { paste, copy, none };

    Action action = Action::none;
    bool restorePreviousClipboard = false;  // paste only
    QString message;                        // for a paste that was sent (and taken), a copy, or neither
    QString previousNotKeptMessage;         // for a paste that was taken, the previous clipboard not read whole
    QString pasteFailedMessage;             // for a paste that could not be sent
    QString notTakenMessage;                // for a paste no window took in time
    QString clipboardChangedMessage;        // for a paste whose clipboard changed before a window took it
    QString unattributedMessage;            // for a paste only an unknown reader read in time
    QString notTakenBeforeNextMessage;      // for a paste no window took in time before the next one

    // The sentence for what became of a paste.
    const QString& messageAfter(PasteOutcome outcome) const;

    // `allowsPaste` is the job's; the others are the job's settings.
    static DeliveryDecision decide(bool autoPaste, bool allowsPaste, LiveResultMode liveResultMode, bool copyToClipboard);
    // The notice body: the message, then how many paste commands the job issued.
    static QString noticeBody(const QString& message, qint64 pasteCommandsIssued);
};
