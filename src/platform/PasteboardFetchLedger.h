#pragma once

#include "platform/Pasteboard.h"

#include <QtGlobal>
#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// The rules that judge the reads of our clipboard writes, as pure bookkeeping: the pasteboards
// hand in each event with the time it happened, so the rules run the same on any clock.
namespace PasteboardFetchClock {
using TimePoint = std::chrono::steady_clock::time_point;
// Programs that read every new clipboard (GNOME's compositor, Klipper, CopyQ, `wl-paste
// --watch`) read in answer to the owner change: within milliseconds, a few dozen on a busy
// machine. A read this long after a write is no such answer but a later read: a window
// pasting, the user pasting the clipboard elsewhere, a tool re-reading it at a focus change.
constexpr std::chrono::milliseconds kAnswerWindow{1000};
}  // namespace PasteboardFetchClock

// Which reads of our latest clipboard write can be the pasting window's, where each request
// names its reader (X11: the client whose window asked).
//
// A reader seen reading a write of ours in answer to it (within kAnswerWindow), before its
// keystroke or where no keystroke followed, is a reader of every clipboard, and is remembered;
// a later read teaches nothing. After the keystroke, where the keystroke went to a known
// application's window, only that application's reads are the paste. Where it did not, a
// Wayland window may have the focus: its paste reaches us as a read by the compositor. GNOME's
// compositor takes in each new clipboard in one step: it asks which types the write offers,
// reads the contents for its own copy and for each GNOME Shell extension that keeps a history,
// and only then closes the window it asked from. Its reads after that window went away, other
// than its first read of the write, are windows pasting. Its reads before, and any other read,
// cannot be told apart from a paste: they are unattributed, unless their reader is one
// remembered.
class RequestorFetchLedger {
public:
    using TimePoint = PasteboardFetchClock::TimePoint;
    // At most this many readers of every clipboard are remembered.
    static constexpr size_t kMostKnownReaders = 32;

    // A write of ours replaced the contents: its reads start anew.
    void newWrite(TimePoint now);
    // The paste keystroke goes out; `focusClient` is the client with the keyboard focus, if
    // known, and `copyingCompositorClient` that of a compositor that copies every clipboard.
    void keystroke(std::optional<quint32> focusClient, std::optional<quint32> copyingCompositorClient);
    // A read by a window of `requestorClient`. True when it counts.
    bool read(quint32 requestorClient, TimePoint now);
    // `requestorClient` asked which types this write offers, from its window `requestor`.
    void typesAsked(quint32 requestorClient, quint32 requestor);
    // A window that asked which types this write offers was destroyed: where it was its client's
    // latest ask, that client has taken in the change.
    void requestorGone(quint32 requestor);

    int total() const { return m_total; }
    PasteboardFetches fetches() const { return m_fetches; }

private:
    void learn(quint32 client);

    TimePoint m_writtenAt{};
    bool m_afterKeystroke = false;
    std::optional<quint32> m_focusClient;
    std::optional<quint32> m_copyingCompositorClient;
    std::set<quint32> m_readers;         // clients that read this write
    // Each client's latest ask for the types of this write (client, window), and the clients
    // whose window of that ask went away.
    std::vector<std::pair<quint32, quint32>> m_typesAsks;
    std::set<quint32> m_tookIn;
    std::vector<quint32> m_knownReaders;  // oldest first
    int m_total = 0;
    PasteboardFetches m_fetches;
};

// The same where no request names its reader (wlr data control): how many reads one change
// gets from the readers of every clipboard is learned from a write of ours that no keystroke
// followed, by the reads that answer it at once (within kAnswerWindow); a paste's reads after
// its keystroke count as far as they are more than those still due from them.
//
// What was learned goes down as well as up: a write of ours with no keystroke that stayed the
// clipboard through the window, made while the figure is to be learned (at a dictation's start,
// the clipboard offered anew), tells it anew. Any other such write that reads otherwise (the
// user's clipboard put back and pasted by the user at once, a busy reader missing it) keeps the
// larger figure and has it learned again. A read that came later teaches nothing, yet
// may be a reader of every clipboard that has just started (it reads the clipboard as it starts),
// and a paste may show the figure no longer fits: fewer answers than due (a reader stopped), or
// reads taken for the readers' while none was the paste. Either way it is to be learned again
// before the next paste (knowsEveryChangeReads()). Until a write of ours with no keystroke was
// seen, how many there are is not known, and no read is attributed.
class CountedFetchLedger {
public:
    using TimePoint = PasteboardFetchClock::TimePoint;

    void newWrite(TimePoint now);
    // Our latest write is no longer the contents (another owner's, or ours cleared): no reader
    // answers it from here on.
    void replaced(TimePoint now);
    void keystroke(TimePoint now);
    void read(TimePoint now);
    // Time passed with nothing heard (a paste's bound was reached): the answers to the latest
    // write may be all there will be.
    void timePassed(TimePoint now);

    // Reads of our latest write.
    int total() const { return m_before + m_after; }
    PasteboardFetches fetches() const;
    // Whether what one change gets read is known and still fits, or a write of ours with no
    // keystroke is to show it again.
    bool knowsEveryChangeReads(TimePoint now) const;

private:
    // What the current write shows once its window closed (or it was replaced): learned, or a
    // sign that the figure no longer fits.
    void settle(TimePoint now);
    bool answerWindowClosed(TimePoint now) const;
    // Reads after the keystroke within those the readers of every clipboard still owe.
    int owedReadsAfterKeystroke() const;
    // Whether the latest write, a paste's, shows the figure no longer fits.
    bool showsMisfit(TimePoint now) const;
    // Whether the latest write, with no keystroke, was read otherwise than learned.
    bool showsOtherFigure(bool windowClosed) const;

    bool m_known = false;
    bool m_relearn = false;  // something showed the figure may no longer fit
    // Reads one change gets from the readers of every clipboard, as last learned.
    int m_everyChangeReads = 0;

    bool m_written = false;  // a write of ours is the latest
    bool m_settled = true;   // what the latest write shows was taken
    TimePoint m_writtenAt{};
    std::optional<TimePoint> m_replacedAt;
    std::optional<TimePoint> m_keystrokeAt;
    int m_before = 0;        // reads before the keystroke (all of them where none came)
    int m_after = 0;         // reads after the keystroke
    int m_answers = 0;       // reads within the answer window
    int m_answersAfter = 0;  // of them, after the keystroke
    // The paste's window closed with fewer answers than due: a reader stopped or missed the change.
    bool m_answersShort = false;
};
