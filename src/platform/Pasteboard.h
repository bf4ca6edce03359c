#pragma once

#include "platform/PasteboardReadBudget.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// One clipboard item: its representations in order, each a MIME type with its data.
struct PasteboardItem {
    std::vector<std::pair<QString, QByteArray>> representations;

    std::optional<QByteArray> data(const QString& type) const;
    bool operator==(const PasteboardItem&) const = default;
};

// The system clipboard, or the X11 primary selection (the text last highlighted, which
// middle-click and the xterm family's Shift+Insert insert). X11 holds at most one item; a list keeps callers honest about
// "nothing there" versus "an item without data".
//
// Change count: grows whenever the contents change, through us or another application,
// so a caller can tell whether anybody wrote since it last looked.
//
// Fetches: the data lives in the owner's process and a pasting application asks for it only
// when it handles the paste. But other programs read every new clipboard too, in answer to the
// owner change: GNOME's compositor, Klipper, CopyQ, `wl-paste --watch`. So a read counts as the
// paste only where it can be the pasting window's (`fetches()`): it came after the paste
// keystroke went out (`notePasteKeystroke()`), and on X11, where each request names its
// requestor, from the client that has the keyboard focus, or again from a reader that had
// already read the same type of this write. A read after the keystroke that may as well be
// such a reader's is counted apart, as unattributed.
struct PasteboardFetches {
    // Reads of our latest write that can be the pasting window's.
    int pasting = 0;
    // Reads after the keystroke that cannot be told apart from those of a program that reads
    // every new clipboard.
    int unattributed = 0;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // The desktop's clipboard, created on first use and never destroyed.
    static Pasteboard& general();
    // Test seam: install another pasteboard (not owned; nullptr goes back to the real one).
    static void setGeneralForTesting(Pasteboard* pasteboard);
    // The desktop's primary selection, created on first use and never destroyed.
    static Pasteboard& primarySelection();
    // Test seam, as for the clipboard.
    static void setPrimarySelectionForTesting(Pasteboard* pasteboard);

    virtual qint64 changeCount() const = 0;
    // A copy of every item with readable data, leaving out the bookkeeping types the
    // window system offers on its own (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS). Another
    // application's contents are read within `budget`, which several reads may share.
    virtual std::vector<PasteboardItem> items(PasteboardReadBudget& budget) const = 0;
    // The same within a budget of its own.
    std::vector<PasteboardItem> items() const {
        PasteboardReadBudget budget;
        return items(budget);
    }
    // The data of one type of the current contents.
    virtual std::optional<QByteArray> data(const QString& type) const = 0;
    // Empties the clipboard.
    virtual void clear() = 0;
    // Replaces the contents; true when the clipboard accepted them.
    virtual bool write(const std::vector<PasteboardItem>& items) = 0;
    // How often other applications have read the data of our latest write, also after
    // another owner took over the contents.
    virtual int fetchCount() const = 0;
    // The paste keystroke for our latest write goes out now: reads from here on may be the
    // pasting window's. Called again after the same text was written anew.
    virtual void notePasteKeystroke() = 0;
    // The reads of our latest write since its keystroke, as far as they can be told apart;
    // they too are kept after another owner took over the contents.
    virtual PasteboardFetches fetches() const = 0;
    // A paste is likely soon. Where reads name no reader and it is not known what the readers of
    // every clipboard read of one change, or what was learned may no longer fit, the contents as
    // they are (ours too) are offered anew by this process, the same for every reader: the reads
    // that answer it show it before the paste. Not while a paste's text waits for its window.
    virtual void learnReaders() {}
    // Hears now the reads already made, whose requests are still on their way to this process:
    // asked before a judgement that no read came.
    virtual void catchUp() {}
    // Called on the main thread at each read of our latest write by another application, as it
    // happens (one observer; nullptr removes it).
    void setFetchObserver(std::function<void()> observer) { m_fetchObserver = std::move(observer); }

protected:
    void fetched() const {
        if (m_fetchObserver) m_fetchObserver();
    }

private:
    std::function<void()> m_fetchObserver;
};

// The backends behind Pasteboard::general() and Pasteboard::primarySelection() on this platform.
Pasteboard* createPlatformGeneralPasteboard();
Pasteboard* createPlatformPrimarySelection();
