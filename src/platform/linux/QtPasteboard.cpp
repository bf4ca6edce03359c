#include "platform/linux/QtPasteboard.h"
#include "platform/PasteboardReadBudget.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/X11SelectionReader.h"
#include "platform/linux/X11SelectionRequests.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

// Our own clipboard data, counting the reads of other applications where the requests do not
// name their requestor. Reads by this process go through QtPasteboard's copy of the item and
// are not counted. The count outlives the data, which Qt deletes when another client takes
// the selection: a read made just before that still counts.
class FetchCountingMimeData : public QMimeData {
public:
    explicit FetchCountingMimeData(QtPasteboard* board) : m_board(board) {}

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        if (m_board && !m_board->m_requestsSeen && m_board->m_written == this) m_board->noteRead(std::nullopt);
        return QMimeData::retrieveData(type, metaType);
    }

private:
    QPointer<QtPasteboard> m_board;
};

namespace {
// Types the X11 selection protocol offers for every owner, and Qt's own alias of an
// image it also lists under its real type: none of them is contents to keep.
bool isSelectionBookkeepingType(const QString& type) {
    static const QSet<QString> kTypes{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                      QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS"),
                                      QStringLiteral("application/x-qt-image")};
    return kTypes.contains(type);
}
}  // namespace

QtPasteboard::QtPasteboard(QClipboard::Mode mode) : m_mode(mode) {}

void QtPasteboard::noteRead(std::optional<quint32> requestorClient) {
    const auto now = std::chrono::steady_clock::now();
    if (requestorClient) m_requestorLedger.read(*requestorClient, now);
    else m_countedLedger.read(now);
    // Heard once Qt has answered, not in the middle of its answer.
    QMetaObject::invokeMethod(this, [this] { fetched(); }, Qt::QueuedConnection);
}

QtPasteboard::~QtPasteboard() = default;

QClipboard* QtPasteboard::clipboard() const {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    QClipboard* board = QGuiApplication::clipboard();
    if (m_mode == QClipboard::Selection && !board->supportsSelection()) return nullptr;
    watchClipboard();
    return board;
}

// Counts the changes made by other applications; our own writes count themselves.
void QtPasteboard::watchClipboard() const {
    if (m_watching) return;
    m_watching = true;
    auto* self = const_cast<QtPasteboard*>(this);
    if (X11SelectionRequests::available()) {
        self->m_requestsSeen = true;
        const auto selection = m_mode == QClipboard::Selection ? X11SelectionRequests::Selection::primary
                                                               : X11SelectionRequests::Selection::clipboard;
        X11SelectionRequests::watch(selection, [self](const X11SelectionRequests::Request& request) {
            if (self->servesLatestWrite()) self->noteRead(request.requestorClient);
        });
        X11SelectionRequests::watchTypeRequests(
            selection,
            [self](const X11SelectionRequests::Request& request) {
                if (self->servesLatestWrite()) self->m_requestorLedger.typesAsked(request.requestorClient, request.requestor);
            },
            [self](const X11SelectionRequests::Request& request) { self->m_requestorLedger.requestorGone(request.requestor); });
    }
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [self](QClipboard::Mode mode) {
        if (mode != self->m_mode || self->m_writing) return;
        ++self->m_changeCount;
        self->m_countedLedger.replaced(std::chrono::steady_clock::now());
    });
}

bool QtPasteboard::servesLatestWrite() const {
    // The owner of the selection answers its requests, and while it is us, Qt asks our data.
    if (m_written == nullptr) return false;
    QClipboard* board = QGuiApplication::clipboard();
    const bool owns = m_mode == QClipboard::Selection ? board->ownsSelection() : board->ownsClipboard();
    return owns && ownsCurrentContents(board);
}

bool QtPasteboard::ownsCurrentContents(QClipboard* clipboard) const {
    return m_written != nullptr && clipboard->mimeData(m_mode) == m_written.data();
}

qint64 QtPasteboard::changeCount() const {
    clipboard();  // start counting on first use
    return m_changeCount;
}

X11SelectionReader* QtPasteboard::foreignSelection(QClipboard* clipboard) const {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    if (m_mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection()) return nullptr;
    if (!m_reader || !m_reader->isAlive()) m_reader = X11SelectionReader::open();
    return m_reader.get();
}

namespace {
X11SelectionReader::Selection readerSelection(QClipboard::Mode mode) {
    return mode == QClipboard::Selection ? X11SelectionReader::Selection::primary
                                         : X11SelectionReader::Selection::clipboard;
}
}  // namespace

std::vector<PasteboardItem> QtPasteboard::items(PasteboardReadBudget& budget) const {
    QClipboard* board = clipboard();
    if (board == nullptr) return {};
    if (ownsCurrentContents(board)) {
        if (m_writtenItem.representations.empty()) return {};
        return {m_writtenItem};
    }
    const QString what = m_mode == QClipboard::Selection ? QStringLiteral("the primary selection")
                                                         : QStringLiteral("the clipboard");
    if (X11SelectionReader* reader = foreignSelection(board)) {
        std::vector<PasteboardItem> items = reader->items(readerSelection(m_mode), budget);
        budget.logShortfall(what);
        return items;
    }
    const QMimeData* mime = board->mimeData(m_mode);
    if (mime == nullptr) return {};
    PasteboardItem item;
    QSet<QString> seen;
    // Other platforms' QClipboard reads each type whole, waiting as long as it waits: the
    // budget is checked between types, and a type not answered in time or that did not fit
    // ends the read.
    for (const QString& type : mime->formats()) {
        if (isSelectionBookkeepingType(type) || seen.contains(type)) continue;
        if (!budget.takeType()) break;
        seen.insert(type);
        const QByteArray bytes = mime->data(type);
        if (bytes.isEmpty() && budget.deadline().hasExpired()) {
            budget.markStalled();
            break;
        }
        budget.heard();
        const std::optional<QByteArray> held = budget.hold(bytes);
        if (!held) break;
        if (!held->isEmpty()) item.representations.emplace_back(type, *held);
    }
    budget.logShortfall(what);
    if (item.representations.empty()) return {};
    return {item};
}

std::optional<QByteArray> QtPasteboard::data(const QString& type) const {
    QClipboard* board = clipboard();
    if (board == nullptr) return std::nullopt;
    if (ownsCurrentContents(board)) return m_writtenItem.data(type);
    if (X11SelectionReader* reader = foreignSelection(board)) {
        PasteboardReadBudget budget;
        return reader->data(readerSelection(m_mode), type, budget);
    }
    const QMimeData* mime = board->mimeData(m_mode);
    if (mime == nullptr || !mime->hasFormat(type)) return std::nullopt;
    return mime->data(type);
}

void QtPasteboard::clear() {
    QClipboard* board = clipboard();
    if (board == nullptr) return;
    m_writing = true;
    board->clear(m_mode);
    m_writing = false;
    m_written = nullptr;
    const auto now = std::chrono::steady_clock::now();
    m_requestorLedger.newWrite(now);
    m_countedLedger.replaced(now);
    m_writtenItem = {};
    ++m_changeCount;
}

bool QtPasteboard::write(const std::vector<PasteboardItem>& items) {
    QClipboard* board = clipboard();
    if (board == nullptr) return false;
    if (items.empty()) {
        clear();
        return true;
    }
    // X11 holds one item: the first one is written.
    const auto now = std::chrono::steady_clock::now();
    m_requestorLedger.newWrite(now);
    m_countedLedger.newWrite(now);
    auto* mime = new FetchCountingMimeData(this);
    for (const auto& [type, bytes] : items.front().representations) mime->setData(type, bytes);
    m_writing = true;
    board->setMimeData(mime, m_mode);  // the clipboard owns it from here
    m_writing = false;
    ++m_changeCount;
    m_written = mime;
    m_writtenItem = items.front();
    // Another client may hold on to the selection; then the contents are not ours.
    return ownsCurrentContents(board);
}

int QtPasteboard::fetchCount() const { return m_requestsSeen ? m_requestorLedger.total() : m_countedLedger.total(); }

void QtPasteboard::notePasteKeystroke() {
    clipboard();  // the requests are watched from here on
    if (m_requestsSeen)
        m_requestorLedger.keystroke(X11SelectionRequests::focusedClient(), X11SelectionRequests::clipboardKeepingCompositorClient());
    else m_countedLedger.keystroke(std::chrono::steady_clock::now());
}

void QtPasteboard::learnReaders() {
    QClipboard* board = clipboard();
    if (board == nullptr || m_requestsSeen || m_countedLedger.knowsEveryChangeReads(std::chrono::steady_clock::now()))
        return;
    // Contents of ours too are offered anew as they are; another application's only as they
    // are: read in part, they would make the user's clipboard poorer.
    PasteboardReadBudget budget;
    const std::vector<PasteboardItem> current = items(budget);
    if (!current.empty() && budget.complete()) write(current);
}

void QtPasteboard::catchUp() {
    if (m_requestsSeen) X11SelectionRequests::sync();
    else m_countedLedger.timePassed(std::chrono::steady_clock::now());
}

PasteboardFetches QtPasteboard::fetches() const {
    return m_requestsSeen ? m_requestorLedger.fetches() : m_countedLedger.fetches();
}

Pasteboard* createQtPasteboard(bool primarySelection) {
    return new QtPasteboard(primarySelection ? QClipboard::Selection : QClipboard::Clipboard);
}
