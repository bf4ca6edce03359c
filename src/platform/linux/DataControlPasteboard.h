#pragma once

#include "platform/Pasteboard.h"
#include "platform/PasteboardFetchLedger.h"
#include "platform/PasteboardReadBudget.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class WaylandConnection;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

// The Wayland clipboard, or primary selection, through the compositor's data-control protocol
// (wlroots, KWin, Hyprland): a privileged client reads and sets the seat's selection without
// having the keyboard focus, which the core protocol asks for. So the transcript can be put
// on the clipboard, and the user's contents put back, while another application is in front.
//
// Our own contents are served from this process, which the pasting application reads through
// a pipe when it pastes: an answer the reader takes nothing of for kAnswerTimeoutMs is closed
// (a large one is written on while the reader keeps reading), and at most
// kMostPendingAnswers are pending at once in this process. Reading another application's contents
// waits for it to write them, within one PasteboardReadBudget for the whole read.
//
// The protocol does not say who reads: the reads that answer at once a write no keystroke
// followed, and those before a paste's keystroke, are what the readers of every clipboard read
// of one change (CountedFetchLedger); a paste's reads count as far as they are more than those.
// To learn them, another application's contents are offered anew as a dictation starts: read on
// the event loop, without holding the main thread, and offered only once every type was read
// whole (a paste that comes before the read ended waits for the rest, as its snapshot would).
//
// When the connection is made again after a loss, the selection is bound anew; what was ours
// went with the old connection, which counts as a change.
class DataControlPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    enum class Selection { clipboard, primary };
    // A pasting application takes its answer within milliseconds; one that has taken nothing
    // more of it for this long is not reading, and its pipe is closed.
    static constexpr int kAnswerTimeoutMs = 5000;
    // Answers being written at once; a request beyond them is closed unanswered, so that readers
    // that never read hold no more of our descriptors than this.
    static constexpr int kMostPendingAnswers = 16;

    // Whether the compositor offers the protocol, at the version the selection needs (the
    // primary selection came with version 2).
    static bool isOffered(const WaylandConnection& connection, Selection selection);
    DataControlPasteboard(WaylandConnection& connection, Selection selection);
    ~DataControlPasteboard() override;

    qint64 changeCount() const override { return m_changeCount; }
    using Pasteboard::items;
    std::vector<PasteboardItem> items(PasteboardReadBudget& budget) const override;
    std::optional<QByteArray> data(const QString& type) const override;
    void clear() override;
    bool write(const std::vector<PasteboardItem>& items) override;
    int fetchCount() const override { return m_ledger.total(); }
    void notePasteKeystroke() override;
    PasteboardFetches fetches() const override { return m_ledger.fetches(); }
    void catchUp() override;
    void learnReaders() override;

private:
    struct Offer {
        QStringList types;
        bool tooManyTypes = false;
    };

    static void handleDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void handleSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void handlePrimarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void handleFinished(void* data, zwlr_data_control_device_v1*);
    static void handleSend(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd);
    static void handleCancelled(void* data, zwlr_data_control_source_v1* source);

    void bindDevice();
    void releaseObjects();
    void takeSelection(zwlr_data_control_offer_v1* offer);
    void setSelection(zwlr_data_control_source_v1* source);
    // Catches up with the compositor's events, so the current offer is the current one.
    bool sync() const;
    bool ownsSelection() const { return m_source != nullptr; }
    // Asks the owner of `offer` for one type: the end of the pipe it writes into, or -1.
    int request(zwlr_data_control_offer_v1* offer, const QString& type) const;
    // One type, read whole within `budget` while this thread waits.
    std::optional<QByteArray> receive(zwlr_data_control_offer_v1* offer, const QString& type,
                                      PasteboardReadBudget& budget) const;
    // The current offer's types worth reading, each once, in the owner's order.
    QStringList readableTypes() const;
    // Where the current offer listed more types than are read: the read is not whole.
    void noteTooManyTypes(PasteboardReadBudget& budget) const;
    // "the clipboard" or "the primary selection", for the log.
    QString name() const;
    // Contents this process's own windows put on the clipboard, read without a round trip
    // through the compositor (which would ask this very thread for them).
    std::optional<std::vector<PasteboardItem>> toolkitOwnItems() const;

    WaylandConnection& m_connection;
    const Selection m_selection;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    std::map<zwlr_data_control_offer_v1*, Offer> m_offers;  // introduced, not yet taken or dropped
    zwlr_data_control_offer_v1* m_current = nullptr;
    Offer m_currentOffer;
    zwlr_data_control_source_v1* m_source = nullptr;  // ours while it is the selection
    PasteboardItem m_ownItem;
    int m_clearsPending = 0;  // our clears whose empty selection has not come back yet
    QPointer<QObject> m_offerRead;  // learnReaders()'s read of the contents to offer them anew
    qint64 m_changeCount = 0;
    CountedFetchLedger m_ledger;
};
