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
// its paste reaches us as a read by the compositor. GNOME's compositor keeps a copy of every
// new clipboard, read once per change before any window can paste it: its later reads of a
// write are windows pasting, while its first may be that copy or, where it missed the change,
// a window's. That one, and any other read, cannot be told apart from a paste: it is
// unattributed, unless its reader is one remembered.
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

    int total() const { return m_total; }
    PasteboardFetches fetches() const { return m_fetches; }

private:
    void learn(quint32 client);

    bool m_afterKeystroke = false;
    std::optional<quint32> m_focusClient;
    std::optional<quint32> m_copyingCompositorClient;
    std::set<quint32> m_readers;         // clients that read this write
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
