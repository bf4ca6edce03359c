#pragma once

#include "delivery/PasteCommandAuditSnapshot.h"
#include "transcription/PasteOutcome.h"
#include "platform/Pasteboard.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FocusedWindow;
class KeySynthesizer;
class WorkItem;

// Delivers finished text into the application the user works in: the text goes on the
// clipboard with a private marker, the focused window's paste keystroke is synthesized
// (Ctrl+V; Ctrl+Shift+V or Shift+Insert in terminals), the paste commands are counted,
// and on request the user's previous clipboard comes back after the paste, unless
// somebody else wrote to the clipboard meanwhile.
//
// Shift+Insert pastes the primary selection, so for those terminals the text goes there
// too, and the previous primary selection comes back under the same rules.
//
// The previous clipboard is read before the paste (PasteboardReadBudget). Where that read gave
// up (an owner that stopped answering, more than is kept), what was read comes back, and the
// paste is reported as taken without the previous clipboard kept, never as preserved.
//
// The pasting application fetches the text only when it handles the keystroke, which a busy
// machine or a window still loading may do seconds later. So the previous clipboard returns
// no earlier than 2 s after the paste and only once a window has fetched the text; a
// restore put in place earlier would paste the previous clipboard (maybe a password) where
// the transcript belongs. Only a read that can be the pasting window's counts: not those of
// programs that read every new clipboard (a clipboard manager, GNOME's compositor), which the
// pasteboard tells apart as far as it can (Pasteboard::fetches()). When no window fetches it
// within fetchWaitSeconds of the keystroke going out, the transcript stays on the clipboard and
// the paste is reported as not taken, or, where only reads it cannot attribute came, as such.
// A paste that comes while an earlier one still waits for its window waits in turn, so that
// each window gets its own text; once the earlier one was taken it takes over the earlier
// one's pending restore of each selection it writes, so what the user had before the first
// paste is what comes back; a selection the second paste leaves alone comes back on the
// first paste's own schedule.
class ClipboardManager {
public:
    static constexpr const char* transcriptMarkerType = "com.brambleway.murmelo.transcript";
    static constexpr const char* plainTextType = "text/plain";
    // A text goes on the clipboard under every name programs ask for: GTK 3 takes the
    // charset-qualified one, or UTF8_STRING or STRING, but not a bare text/plain, which GTK 4
    // and Qt take; X11 programs through Xwayland take the X11 ones (STRING in Latin-1). Where the window system adds the X11 names itself (Qt on X11),
    // they are listed twice, which no reader minds.
    static PasteboardItem textItem(const QString& text);
    static constexpr double restoreDelaySeconds = 2.0;
    // How long a paste whose previous clipboard is to come back waits for a window to fetch
    // the text: long enough for a loaded machine or a window that is still loading.
    static constexpr int fetchWaitSeconds = kPasteFetchWaitSeconds;

    static ClipboardManager& shared();
    // Test seam: install another manager (not owned; nullptr goes back to the shared one).
    static void setSharedForTesting(ClipboardManager* manager);

    // nullptr: the desktop's clipboard, key synthesizer, primary selection and focused
    // window, looked up on each use.
    explicit ClipboardManager(Pasteboard* pasteboard = nullptr, KeySynthesizer* keys = nullptr,
                              Pasteboard* primarySelection = nullptr, FocusedWindow* focusedWindow = nullptr);
    ~ClipboardManager();
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    // Main thread. True when both halves of the keystroke were posted, or the paste waits for
    // an earlier one's window.
    bool pasteText(const QString& text, bool restorePreviousClipboard);
    // Main thread. The same, and `done` learns what became of the paste (on the main thread,
    // once). Some desktops answer the keystroke only after it was posted: a keystroke refused
    // then is no paste, it is not counted, and the clipboard is given back at once. A paste
    // whose previous clipboard is to come back is settled only once a window fetched the text,
    // the clipboard changed, or fetchWaitSeconds passed.
    void pasteText(const QString& text, bool restorePreviousClipboard, std::function<void(PasteOutcome)> done);
    // A paste is likely soon: the keystroke's way into the desktop is set up ahead of it, and
    // where needed the clipboard learns its other readers (Pasteboard::learnReaders()).
    void preparePaste();
    // Main thread. Puts the text on the clipboard without marker, keystroke or counting;
    // true when the clipboard accepted it.
    bool copyText(const QString& text);

    // Any thread.
    PasteCommandAuditSnapshot auditSnapshot() const;

    // Main thread. Whether the previous clipboard (or primary selection) is still due to come back.
    bool hasPendingRestore() const { return !m_pendingRestores.empty(); }
    // Test seam: a shorter wait for the fetch than fetchWaitSeconds.
    void setFetchWaitSecondsForTesting(double seconds) { m_fetchWaitSeconds = seconds; }

    // The length of a text in user-perceived characters (extended grapheme clusters).
    static qint64 userPerceivedLength(const QString& text);

private:
    enum class Selection { clipboard, primary };
    // What one selection held before the paste, and its change count right after it.
    struct SelectionRestore {
        Selection selection;
        std::vector<PasteboardItem> snapshot;
        qint64 changeCount = 0;
        QString marker;  // of the paste that wrote the selection
        // Whether the snapshot holds all the selection held: its read did not give up.
        bool whole = true;
    };
    // A paste's outcome needs the desktop's answer to the keystroke and, where the previous
    // clipboard is to come back, what the pasting window did with the text.
    struct PasteReport {
        std::function<void(PasteOutcome)> done;
        std::optional<bool> keysTaken;
        std::optional<PasteOutcome> windowOutcome;
        // Calls `done` once both are known, or at once for a refused keystroke.
        void settle();
        // The first of these counts.
        void windowAnswered(PasteOutcome outcome);
    };
    struct PendingRestore {
        std::vector<SelectionRestore> selections;
        QString marker;
        QElapsedTimer sincePaste;
        // From the desktop's taking the keystroke: the wait for the window counts from there.
        QElapsedTimer sinceKeystroke;
        bool previousWhole = true;  // every selection's snapshot holds all it held
        bool fetched = false;       // a read that can be the pasting window's
        bool unattributed = false;  // a read after the keystroke that may as well be another reader's
        bool reportedTaken = false;
        bool caughtUp = false;      // the reads made before the bound were heard
        QElapsedTimer sinceFetch;   // since the first read that counted
        std::shared_ptr<WorkItem> timer;
        std::shared_ptr<PasteReport> report;
    };
    // A paste that waits until no earlier one waits for its window.
    struct QueuedPaste {
        QString text;
        bool restorePreviousClipboard = false;
        std::shared_ptr<PasteReport> report;
    };
    // A paste whose keystroke was posted: the number its count carries, and its restore if any.
    struct PostedPaste {
        quint64 serial = 0;
        std::weak_ptr<PendingRestore> restore;
    };
    // One counted paste command.
    struct CountedPaste {
        quint64 serial = 0;
        std::optional<QDateTime> date;
        qint64 characterCount = 0;
    };

    Pasteboard& pasteboard(Selection selection = Selection::clipboard) const;
    KeySynthesizer& keys() const;
    FocusedWindow& focusedWindow() const;
    // `inherited`: what the user had before an earlier paste whose text this one replaces.
    std::optional<PostedPaste> paste(const QString& text, bool restorePreviousClipboard,
                                     const std::shared_ptr<PasteReport>& report,
                                     const std::vector<SelectionRestore>& inherited = {});
    // Posts the paste and follows the desktop's answer to its keystroke.
    void beginPaste(const QString& text, bool restorePreviousClipboard, const std::shared_ptr<PasteReport>& report,
                    const std::vector<SelectionRestore>& inherited = {});
    // Whether an earlier paste's text still waits for its window.
    bool waitsForAWindow() const;
    // The next queued paste goes out, once none waits for its window (on a later turn).
    void startQueued(std::vector<SelectionRestore> inherited = {});
    // Counts a paste command; one that awaits the desktop's answer stays withdrawable until then.
    quint64 recordPasteCommand(qint64 characterCount, bool awaitsAnswer);
    // The desktop answered the keystroke of the paste numbered `serial`.
    void settlePasteCommand(quint64 serial, bool taken);
    bool stillHoldsPaste(const SelectionRestore& restore, const QString& marker) const;
    // The pending restores stop looking after the selections a new paste wrote: it took them over.
    void handOverRestores(const std::vector<Selection>& written);
    // Notes in `pending` whether a window has fetched the text of this paste.
    void noteFetches(PendingRestore& pending) const;
    // Stops looking after the paste; `outcome` is what the pasting window did with its text.
    void removePending(const std::shared_ptr<PendingRestore>& pending, PasteOutcome outcome);
    // What `selection` holds now, to bring back after the paste.
    SelectionRestore takeSnapshot(Selection selection, PasteboardReadBudget& budget);
    // What a paste whose window took the text reports: whether the previous clipboard comes back whole.
    static PasteOutcome takenOutcome(const PendingRestore& pending);
    // How many of the selections, in order, took the text.
    size_t writeTranscript(const std::vector<Selection>& selections, const QString& text, const QString& marker);
    void restoreNow(const std::optional<std::vector<SelectionRestore>>& snapshots);
    // The next look at a pending restore, a moment from now.
    void scheduleRestore(std::shared_ptr<PendingRestore> pending);
    // A look at a pending restore: notes and reports a fetch, then restores once the window has
    // taken the text, gives up where none took it in time, or looks again a moment later.
    void performRestore(const std::shared_ptr<PendingRestore>& pending);
    // Undoes a paste whose keystroke the desktop refused: its pending restore happens at once.
    void withdrawRestore(const std::shared_ptr<PendingRestore>& pending);
    // The desktop took the keystroke of this paste now: its wait for the window starts.
    void keystrokeTaken(const std::shared_ptr<PendingRestore>& pending);
    // Watches the reads of the selections a paste wrote, to look at once when one comes.
    void watchFetches();

    Pasteboard* m_pasteboard;
    KeySynthesizer* m_keys;
    Pasteboard* m_primarySelection;
    FocusedWindow* m_focusedWindow;
    double m_fetchWaitSeconds = fetchWaitSeconds;
    std::shared_ptr<ClipboardManager*> m_self;  // weak references of scheduled restores point here
    // Oldest first; each selection is looked after by at most one of them.
    std::vector<std::shared_ptr<PendingRestore>> m_pendingRestores;
    std::deque<QueuedPaste> m_queue;

    mutable QMutex m_auditLock;
    qint64 m_pasteCommandCount = 0;
    quint64 m_lastSerial = 0;
    // The newest paste no longer waiting for an answer, and those still waiting (oldest first):
    // the newest of them all gives the date and length shown.
    CountedPaste m_lastSettled;
    std::vector<CountedPaste> m_unanswered;
};
