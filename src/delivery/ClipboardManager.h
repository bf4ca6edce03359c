#pragma once

#include "delivery/PasteCommandAuditSnapshot.h"
#include "platform/Pasteboard.h"

#include <QMutex>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class KeySynthesizer;
class WorkItem;

// Delivers finished text into the application the user works in: the text goes on the
// clipboard with a private marker, one Ctrl+V is synthesized for the focused window, the
// paste commands are counted, and on request the user's previous clipboard comes back
// after the paste, unless somebody else wrote to the clipboard meanwhile.
//
// X11 specifics: the pasting application fetches the data from us only when it handles
// the keystroke, so the previous clipboard returns no earlier than 2 s after the paste
// and only once the data has been fetched (or a grace period passed without any fetch).
// A second paste inside that window takes over the first one's pending restore, so the
// clipboard the user had before the first paste is the one that comes back.
class ClipboardManager {
public:
    static constexpr const char* transcriptMarkerType = "com.brambleway.murmelo.transcript";
    static constexpr const char* plainTextType = "text/plain";
    static constexpr double restoreDelaySeconds = 2.0;
    // How much longer a restore waits for the pasting application to fetch the text.
    static constexpr double restoreFetchGraceSeconds = 3.0;

    static ClipboardManager& shared();
    // Test seam: install another manager (not owned; nullptr goes back to the shared one).
    static void setSharedForTesting(ClipboardManager* manager);

    // nullptr: the desktop's pasteboard and key synthesizer, looked up on each use.
    explicit ClipboardManager(Pasteboard* pasteboard = nullptr, KeySynthesizer* keys = nullptr);
    ~ClipboardManager();
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    // Main thread. True when both halves of the keystroke were posted.
    bool pasteText(const QString& text, bool restorePreviousClipboard);
    // Main thread. Puts the text on the clipboard without marker, keystroke or counting;
    // true when the clipboard accepted it.
    bool copyText(const QString& text);

    // Any thread.
    PasteCommandAuditSnapshot auditSnapshot() const;

    // Main thread. Whether the previous clipboard is still due to come back.
    bool hasPendingRestore() const { return m_pendingRestore != nullptr; }

    // The length of a text in user-perceived characters (extended grapheme clusters).
    static qint64 userPerceivedLength(const QString& text);

private:
    struct PendingRestore {
        std::vector<PasteboardItem> snapshot;
        qint64 changeCount = 0;
        QString marker;
        double waited = 0;
        std::shared_ptr<WorkItem> timer;
    };

    Pasteboard& pasteboard() const;
    KeySynthesizer& keys() const;
    void recordPasteCommand(qint64 characterCount);
    bool stillHoldsPaste(const PendingRestore& pending) const;
    std::vector<PasteboardItem> takeSnapshot();
    void restoreNow(const std::optional<std::vector<PasteboardItem>>& snapshot);
    void scheduleRestore(std::shared_ptr<PendingRestore> pending, double afterSeconds);
    void performRestore(const std::shared_ptr<PendingRestore>& pending);

    Pasteboard* m_pasteboard;
    KeySynthesizer* m_keys;
    std::shared_ptr<ClipboardManager*> m_self;  // weak references of scheduled restores point here
    std::shared_ptr<PendingRestore> m_pendingRestore;

    mutable QMutex m_auditLock;
    qint64 m_pasteCommandCount = 0;
    std::optional<QDateTime> m_lastPasteCommandDate;
    qint64 m_lastPasteCharacterCount = 0;
};
