#pragma once

#include "platform/Pasteboard.h"
#include "platform/PasteboardFetchLedger.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <memory>

class FetchCountingMimeData;
class X11SelectionReader;

// The clipboard through QClipboard (the X11 CLIPBOARD selection under xcb), or the primary
// selection (PRIMARY) where the platform has one. Our own data
// is served from this process for as long as it runs, as X11 selections live with their
// owner. Another X11 client's selection is read by an X11SelectionReader, within the budget
// for each type, as QClipboard would wait for each up to its own time-out.
//
// On X11 each request for our data names its requestor (X11SelectionRequests), which tells a
// paste by the focused window from the reads of programs that read every new clipboard;
// elsewhere the reads are only counted.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit QtPasteboard(QClipboard::Mode mode);
    ~QtPasteboard() override;

    qint64 changeCount() const override;
    using Pasteboard::items;
    std::vector<PasteboardItem> items(PasteboardReadBudget& budget) const override;
    std::optional<QByteArray> data(const QString& type) const override;
    void clear() override;
    bool write(const std::vector<PasteboardItem>& items) override;
    int fetchCount() const override;
    void notePasteKeystroke() override;
    PasteboardFetches fetches() const override;
    void catchUp() override;
    void learnReaders() override;

private:
    QClipboard* clipboard() const;
    bool ownsCurrentContents(QClipboard* clipboard) const;
    // Whether requests for the selection now are for our latest write.
    bool servesLatestWrite() const;
    void watchClipboard() const;
    // Another application read our latest write (a read this process makes is not counted);
    // the client that asked, where the requests name it.
    void noteRead(std::optional<quint32> requestorClient);
    // The reader of another X11 client's selection; none on other platforms or while one of
    // this process's windows owns the selection.
    X11SelectionReader* foreignSelection(QClipboard* clipboard) const;

    const QClipboard::Mode m_mode;
    mutable bool m_watching = false;
    mutable qint64 m_changeCount = 0;
    bool m_writing = false;
    QPointer<FetchCountingMimeData> m_written;
    // Reads of our latest write by other applications, kept after another owner took over.
    bool m_requestsSeen = false;  // X11: each request names its requestor
    RequestorFetchLedger m_requestorLedger;
    CountedFetchLedger m_countedLedger;
    friend class FetchCountingMimeData;
    PasteboardItem m_writtenItem;
    mutable std::unique_ptr<X11SelectionReader> m_reader;
};
