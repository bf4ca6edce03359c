#pragma once

#include "platform/Pasteboard.h"

#include <QtGlobal>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// Which reads of our latest clipboard write can be the pasting window's, where each request
// names its reader (X11: the client whose window asked).
//
// Programs that read every new clipboard (GNOME's compositor, Klipper, CopyQ) read each type
// they want once per change, in answer to the owner change. A reader seen reading a write of
// ours before its keystroke, or one no keystroke followed, is one of them, and is remembered.
// After the keystroke, where the keystroke went to a known application's window, only that
// application's reads are the paste. Where it did not, a Wayland window may have the focus:
// its paste reaches us as a read by the compositor. GNOME's compositor takes in each new
// clipboard in one step: it asks which types the write offers, reads the contents for its own
// copy and for each GNOME Shell extension that keeps a history, and only then closes the window
// it asked from. Its reads after that window went away, other than its first read of the write,
// are windows pasting. Its reads before, and any other read, cannot be told apart from a paste:
// they are unattributed, unless their reader is one remembered.
class RequestorFetchLedger {
public:
    // At most this many readers of every clipboard are remembered.
    static constexpr size_t kMostKnownReaders = 32;

    // A write of ours replaced the contents: its reads start anew.
    void newWrite();
    // The paste keystroke goes out; `focusClient` is the client with the keyboard focus, if
    // known, and `copyingCompositorClient` that of a compositor that copies every clipboard.
    void keystroke(std::optional<quint32> focusClient, std::optional<quint32> copyingCompositorClient);
    // A read by a window of `requestorClient`. True when it counts.
    bool read(quint32 requestorClient);
    // `requestorClient` asked which types this write offers, from its window `requestor`.
    void typesAsked(quint32 requestorClient, quint32 requestor);
    // A window that asked which types this write offers was destroyed: where it was its client's
    // latest ask, that client has taken in the change.
    void requestorGone(quint32 requestor);

    int total() const { return m_total; }
    PasteboardFetches fetches() const { return m_fetches; }

private:
    void learn(quint32 client);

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

// The same where no request names its reader (wlr data control): the reads a write of ours got
// with no keystroke after it, or before its keystroke, are the readers of every clipboard at
// work; a paste's reads count as far as they are more than those. Until a write of ours with no
// keystroke was seen through, how many there are is not known, and no read is attributed.
class CountedFetchLedger {
public:
    void newWrite();
    void keystroke();
    void read();

    int total() const { return m_before + m_after; }
    PasteboardFetches fetches() const;
    // Whether a write of ours with no keystroke has shown what one change gets read.
    bool knowsEveryChangeReads() const { return m_known; }

private:
    bool m_known = false;
    bool m_written = false;  // a write of ours is the current one
    bool m_afterKeystroke = false;
    bool m_keystrokeEver = false;  // of the current write
    int m_before = 0;
    int m_after = 0;
    // Reads one change gets from the readers of every clipboard, as last seen.
    int m_everyChangeReads = 0;
};
