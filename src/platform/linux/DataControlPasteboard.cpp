#include "platform/linux/DataControlPasteboard.h"

#include "platform/Log.h"
#include "platform/linux/WaylandConnection.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace {
// Names the X11 selection protocol offers for every owner; Xwayland passes them on.
bool isBookkeepingType(const QString& type) {
    static const QSet<QString> kTypes{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                      QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
    return kTypes.contains(type);
}

DataControlPasteboard* self(void* data) { return static_cast<DataControlPasteboard*>(data); }

// Writes one answer into the pipe a pasting application reads, without blocking this thread
// on a slow reader, then closes it. A reader that goes away early only ends the write: the
// broken pipe's signal is held back for this thread and taken out again. A reader that does
// not read keeps its pipe, and with it one of our descriptors, for as long as it likes, and
// may ask again and again: each answer ends after a few seconds in which it took nothing, and only so many are written
// at once (in this process, for both selections); a request beyond them is closed unanswered.
class PipeWriter : public QObject {
public:
    // Takes `fd` in every case; false when the request was closed unanswered.
    static bool start(int fd, QByteArray bytes) {
        if (s_alive >= DataControlPasteboard::kMostPendingAnswers) {
            ::close(fd);
            if (!s_refusalLogged)
                Log::line(QStringLiteral("ClipboardManager: %1 readers of the clipboard have not taken their answer yet; "
                                         "further requests are closed unanswered")
                              .arg(s_alive));
            s_refusalLogged = true;
            return false;
        }
        new PipeWriter(fd, std::move(bytes));  // deletes itself once written or out of time
        return true;
    }

private:
    PipeWriter(int fd, QByteArray bytes) : m_fd(fd), m_bytes(std::move(bytes)) {
        ++s_alive;
        s_refusalLogged = false;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &PipeWriter::writeSome);
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, &PipeWriter::finish);
        m_deadline->start(DataControlPasteboard::kAnswerTimeoutMs);
        writeSome();
    }
    ~PipeWriter() override {
        if (m_fd >= 0) ::close(m_fd);
        --s_alive;
    }

    // The reader's end of file comes with the close, at once: the object itself goes once the
    // event loop gets to it, which a caller outside any event may hold up.
    void finish() {
        m_notifier->setEnabled(false);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        deleteLater();
    }

    void writeSome() {
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        bool finished = false;
        while (m_written < m_bytes.size()) {
            const ssize_t n = ::write(m_fd, m_bytes.constData() + m_written, size_t(m_bytes.size() - m_written));
            if (n > 0) {
                m_written += n;
                // A reader still taking a large answer is reading: its time starts again.
                m_deadline->start(DataControlPasteboard::kAnswerTimeoutMs);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (errno == EPIPE) {
                const timespec none{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            finished = true;
            break;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (finished || m_written >= m_bytes.size()) finish();
    }

    static inline int s_alive = 0;  // main thread
    static inline bool s_refusalLogged = false;
    int m_fd;
    QByteArray m_bytes;
    qsizetype m_written = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_deadline = nullptr;
};

// Another application's clipboard read without holding the main thread: one type after
// another through a pipe the event loop watches. Each wait for the owner ends once it sent
// nothing for the budget's idle time, as in a read that waits. `done` gets the item only when
// every type was read whole (an item without types for an owner that gave nothing), and none
// otherwise; the object then deletes itself.
class OfferRead : public QObject {
public:
    // `request` asks the owner for one type and gives the pipe's end to read, or -1 when the
    // contents are no longer the ones to read.
    using Request = std::function<int(const QString& type)>;
    using Done = std::function<void(std::optional<PasteboardItem>)>;

    // The read, a child of `parent`; deleting it abandons the read without a word.
    static QObject* start(QStringList types, QString what, Request request, Done done, QObject* parent) {
        auto* read = new OfferRead(std::move(types), std::move(what), std::move(request), std::move(done), parent);
        read->next();
        return read;
    }

    // Reads the rest while this thread waits, within the same bounds: a paste that comes
    // before the read ended needs its outcome now.
    void finishNow() {
        while (!m_ended) {
            pollfd descriptor{m_fd, POLLIN, 0};
            const int ready = ::poll(&descriptor, 1, int(m_budget.deadline().remainingTime()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                m_budget.markStalled();
                end(false);
                return;
            }
            readSome();
        }
    }

private:
    OfferRead(QStringList types, QString what, Request request, Done done, QObject* parent)
        : QObject(parent), m_types(std::move(types)), m_what(std::move(what)), m_request(std::move(request)),
          m_done(std::move(done)) {
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_budget.markStalled();
            end(false);
        });
    }
    ~OfferRead() override { closePipe(); }

    void closePipe() {
        // It may be the sender of the signal being handled.
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
        }
        m_notifier = nullptr;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    void next() {
        if (m_index == m_types.size()) {
            end(true);
            return;
        }
        if (!m_budget.takeType()) {
            end(false);
            return;
        }
        m_fd = m_request(m_types.at(m_index));
        if (m_fd < 0) {
            end(false);
            return;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_budget.heard();
        m_value.emplace(m_budget);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &OfferRead::readSome);
        m_idle.start(PasteboardReadBudget::kIdleTimeoutMs);
    }

    void readSome() {
        char buffer[65536];
        // A few pieces at a time, so that the event loop keeps turning during a large value.
        for (int piece = 0; piece < 16; ++piece) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n < 0) {
                end(false);
                return;
            }
            if (n == 0) {
                closePipe();
                const std::optional<QByteArray> bytes = m_value->finish();
                if (!bytes) {
                    end(false);
                    return;
                }
                if (!bytes->isEmpty()) m_item.representations.emplace_back(m_types.at(m_index), *bytes);
                ++m_index;
                next();
                return;
            }
            m_idle.start(PasteboardReadBudget::kIdleTimeoutMs);
            if (!m_value->append(buffer, qsizetype(n))) {
                end(false);
                return;
            }
        }
    }

    void end(bool whole) {
        m_ended = true;
        closePipe();
        m_idle.stop();
        if (!whole) m_budget.logShortfall(m_what);
        if (m_done) std::exchange(m_done, nullptr)(whole ? std::optional<PasteboardItem>(std::move(m_item)) : std::nullopt);
        deleteLater();
    }

    QStringList m_types;
    QString m_what;
    Request m_request;
    Done m_done;
    qsizetype m_index = 0;
    PasteboardReadBudget m_budget;
    std::optional<ArrivingValue> m_value;
    PasteboardItem m_item;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_idle;
    bool m_ended = false;
};
}  // namespace

bool DataControlPasteboard::isOffered(const WaylandConnection& connection, Selection selection) {
    if (!connection.isAlive() || connection.seat() == nullptr) return false;
    // Version 1 has no primary selection: that pasteboard then falls back to the toolkit's.
    const quint32 version = connection.offeredVersion(zwlr_data_control_manager_v1_interface.name);
    return selection == Selection::clipboard ? version >= 1 : version >= 2;
}

DataControlPasteboard::DataControlPasteboard(WaylandConnection& connection, Selection selection)
    : m_connection(connection), m_selection(selection) {
    connect(&connection, &WaylandConnection::lost, this, &DataControlPasteboard::releaseObjects);
    connect(&connection, &WaylandConnection::reconnected, this, &DataControlPasteboard::bindDevice);
    bindDevice();
}

void DataControlPasteboard::bindDevice() {
    static const zwlr_data_control_device_v1_listener listener = {&handleDataOffer, &handleSelection, &handleFinished,
                                                                  &handlePrimarySelection};
    quint32 version = 0;
    m_manager = static_cast<zwlr_data_control_manager_v1*>(
        m_connection.bind(&zwlr_data_control_manager_v1_interface, 2, &version));
    if (m_manager == nullptr) return;
    if (m_connection.seat() == nullptr) return;
    if (m_selection == Selection::primary && version < 2) {
        Log::line(QStringLiteral("ClipboardManager: the compositor's clipboard control has no primary selection"));
        return;
    }
    m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_connection.seat());
    zwlr_data_control_device_v1_add_listener(m_device, &listener, this);
    // The current selection is sent at once: known before the first question.
    m_connection.roundtrip();
}

// Every object of a broken connection is freed here (no request reaches the compositor any
// more); what was ours is no longer the selection.
void DataControlPasteboard::releaseObjects() {
    for (const auto& [offer, details] : m_offers) zwlr_data_control_offer_v1_destroy(offer);
    m_offers.clear();
    if (m_current) zwlr_data_control_offer_v1_destroy(m_current);
    if (m_source) {
        zwlr_data_control_source_v1_destroy(m_source);
        m_ledger.replaced(std::chrono::steady_clock::now());
    }
    if (m_device) zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager) zwlr_data_control_manager_v1_destroy(m_manager);
    m_current = nullptr;
    m_currentOffer = {};
    m_source = nullptr;
    m_device = nullptr;
    m_manager = nullptr;
    m_ownItem = {};
    m_clearsPending = 0;
    ++m_changeCount;
}

DataControlPasteboard::~DataControlPasteboard() {
    if (!m_connection.isAlive()) return;  // released when it was lost
    releaseObjects();
    m_connection.flush();
}

void DataControlPasteboard::handleDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static const zwlr_data_control_offer_v1_listener listener = {
        [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
            const auto found = self(data)->m_offers.find(offer);
            if (found == self(data)->m_offers.end()) return;
            Offer& details = found->second;
            const size_t length = strnlen(type, 256);
            if (length > 255) return;  // no MIME type is this long
            if (details.types.size() >= PasteboardReadBudget::kMostTypes) {
                details.tooManyTypes = true;
                return;
            }
            details.types.append(QString::fromUtf8(type, qsizetype(length)));
        }};
    self(data)->m_offers[offer] = Offer{};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, data);
}

void DataControlPasteboard::handleSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (self(data)->m_selection == Selection::clipboard) self(data)->takeSelection(offer);
    else if (offer) {
        self(data)->m_offers.erase(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void DataControlPasteboard::handlePrimarySelection(void* data, zwlr_data_control_device_v1*,
                                                   zwlr_data_control_offer_v1* offer) {
    if (self(data)->m_selection == Selection::primary) self(data)->takeSelection(offer);
    else if (offer) {
        self(data)->m_offers.erase(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void DataControlPasteboard::takeSelection(zwlr_data_control_offer_v1* offer) {
    if (m_current) zwlr_data_control_offer_v1_destroy(m_current);
    m_current = offer;
    m_currentOffer = {};
    if (offer) {
        const auto found = m_offers.find(offer);
        if (found != m_offers.end()) {
            m_currentOffer = found->second;
            m_offers.erase(found);
        }
    }
    // Our own source stays the selection until the compositor cancels it, which it does
    // before it announces anybody else's: a selection while it lives is ours.
    if (offer && m_source) return;
    if (!offer && m_clearsPending > 0) {
        --m_clearsPending;
        return;
    }
    ++m_changeCount;
}

void DataControlPasteboard::handleFinished(void* data, zwlr_data_control_device_v1* device) {
    zwlr_data_control_device_v1_destroy(device);
    self(data)->m_device = nullptr;
}

void DataControlPasteboard::handleSend(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
    DataControlPasteboard* board = self(data);
    if (source != board->m_source) {
        ::close(fd);
        return;
    }
    const std::optional<QByteArray> bytes = board->m_ownItem.data(QString::fromUtf8(type));
    if (PipeWriter::start(fd, bytes.value_or(QByteArray()))) {
        board->m_ledger.read(std::chrono::steady_clock::now());
        QMetaObject::invokeMethod(board, [board] { board->fetched(); }, Qt::QueuedConnection);
    }
}

void DataControlPasteboard::handleCancelled(void* data, zwlr_data_control_source_v1* source) {
    DataControlPasteboard* board = self(data);
    if (source == board->m_source) {
        board->m_source = nullptr;
        board->m_ownItem = {};
        board->m_ledger.replaced(std::chrono::steady_clock::now());
    }
    zwlr_data_control_source_v1_destroy(source);
}

bool DataControlPasteboard::sync() const {
    if (m_device == nullptr || !m_connection.isAlive()) return false;
    // A compositor slower than the round trip's bound (a busy machine) is still there, and what
    // it said so far still holds: only a connection that broke fails.
    m_connection.roundtrip();
    return m_connection.isAlive();
}

std::optional<std::vector<PasteboardItem>> DataControlPasteboard::toolkitOwnItems() const {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    // Only a toolkit on this compositor's displays shares its clipboard.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return std::nullopt;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool owns = m_selection == Selection::clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    if (!owns) return std::nullopt;
    const QMimeData* mime = clipboard->mimeData(m_selection == Selection::clipboard ? QClipboard::Clipboard
                                                                                     : QClipboard::Selection);
    PasteboardItem item;
    if (mime) {
        for (const QString& type : mime->formats()) {
            if (isBookkeepingType(type)) continue;
            const QByteArray bytes = mime->data(type);
            if (!bytes.isEmpty()) item.representations.emplace_back(type, bytes);
        }
    }
    if (item.representations.empty()) return std::vector<PasteboardItem>{};
    return std::vector<PasteboardItem>{item};
}

int DataControlPasteboard::request(zwlr_data_control_offer_v1* offer, const QString& type) const {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    zwlr_data_control_offer_v1_receive(offer, type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    m_connection.flush();
    return fds[0];
}

std::optional<QByteArray> DataControlPasteboard::receive(zwlr_data_control_offer_v1* offer, const QString& type,
                                                        PasteboardReadBudget& budget) const {
    const int fd = request(offer, type);
    if (fd < 0) return std::nullopt;
    ArrivingValue value(budget);
    std::optional<QByteArray> bytes;
    char buffer[65536];
    for (;;) {
        pollfd descriptor{fd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(budget.deadline().remainingTime()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            budget.markStalled();
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            bytes = value.finish();
            break;
        }
        if (!value.append(buffer, qsizetype(n))) break;
    }
    ::close(fd);
    return bytes;
}

QStringList DataControlPasteboard::readableTypes() const {
    QStringList types;
    for (const QString& type : m_currentOffer.types)
        if (!isBookkeepingType(type) && !types.contains(type)) types.append(type);
    return types;
}

QString DataControlPasteboard::name() const {
    return m_selection == Selection::clipboard ? QStringLiteral("the clipboard") : QStringLiteral("the primary selection");
}

std::vector<PasteboardItem> DataControlPasteboard::items(PasteboardReadBudget& budget) const {
    if (!sync()) return {};
    // A read to offer the contents anew still under way ends first, so that a paste right after
    // a dictation's start finds them offered anew, as it would after a longer one.
    if (auto* read = static_cast<OfferRead*>(m_offerRead.data())) read->finishNow();
    if (ownsSelection()) {
        if (m_ownItem.representations.empty()) return {};
        return {m_ownItem};
    }
    if (const std::optional<std::vector<PasteboardItem>> own = toolkitOwnItems()) return *own;
    if (m_current == nullptr) return {};
    noteTooManyTypes(budget);
    PasteboardItem item;
    for (const QString& type : readableTypes()) {
        if (!budget.takeType()) break;
        const std::optional<QByteArray> bytes = receive(m_current, type, budget);
        if (bytes && !bytes->isEmpty()) item.representations.emplace_back(type, *bytes);
    }
    budget.logShortfall(name());
    if (item.representations.empty()) return {};
    return {item};
}

std::optional<QByteArray> DataControlPasteboard::data(const QString& type) const {
    if (!sync()) return std::nullopt;
    if (ownsSelection()) return m_ownItem.data(type);
    if (const std::optional<std::vector<PasteboardItem>> own = toolkitOwnItems())
        return own->empty() ? std::nullopt : own->front().data(type);
    if (m_current == nullptr || !m_currentOffer.types.contains(type)) return std::nullopt;
    PasteboardReadBudget budget;
    return receive(m_current, type, budget);
}

void DataControlPasteboard::setSelection(zwlr_data_control_source_v1* source) {
    if (m_selection == Selection::clipboard) zwlr_data_control_device_v1_set_selection(m_device, source);
    else zwlr_data_control_device_v1_set_primary_selection(m_device, source);
}

void DataControlPasteboard::noteTooManyTypes(PasteboardReadBudget& budget) const {
    if (!m_currentOffer.tooManyTypes) return;
    budget.markTypesLeftOut();
    Log::line(QStringLiteral("ClipboardManager: %1 offers more than %2 types; the first are kept")
                  .arg(name())
                  .arg(PasteboardReadBudget::kMostTypes));
}

void DataControlPasteboard::learnReaders() {
    if (m_ledger.knowsEveryChangeReads(std::chrono::steady_clock::now()) || m_offerRead || !sync()) return;
    // Contents of ours too are offered anew as they are.
    if (ownsSelection()) {
        if (!m_ownItem.representations.empty()) write({m_ownItem});
        return;
    }
    if (const std::optional<std::vector<PasteboardItem>> own = toolkitOwnItems()) {
        if (!own->empty()) write(*own);
        return;
    }
    // An empty clipboard has nothing to offer anew, and nothing a reader would read.
    if (m_current == nullptr) return;
    // Offered anew only as it is, every type read whole: in part it would make the user's
    // clipboard poorer. Read while the main thread goes on, since a large value takes a while.
    PasteboardReadBudget budget;
    noteTooManyTypes(budget);
    if (!budget.complete()) return;
    zwlr_data_control_offer_v1* offer = m_current;
    const qint64 changeCount = m_changeCount;
    const auto stillCurrent = [this, offer, changeCount] {
        return m_changeCount == changeCount && m_current == offer && !ownsSelection();
    };
    m_offerRead = OfferRead::start(
        readableTypes(), name(),
        [this, stillCurrent](const QString& type) { return stillCurrent() ? request(m_current, type) : -1; },
        [this, stillCurrent](std::optional<PasteboardItem> item) {
            if (item && !item->representations.empty() && stillCurrent()) write({*item});
        },
        this);
}

void DataControlPasteboard::catchUp() {
    sync();
    m_ledger.timePassed(std::chrono::steady_clock::now());
}

void DataControlPasteboard::notePasteKeystroke() {
    // The requests the compositor passed on before the keystroke are heard as such.
    sync();
    m_ledger.keystroke(std::chrono::steady_clock::now());
}

void DataControlPasteboard::clear() {
    if (m_device == nullptr || !m_connection.isAlive()) return;
    if (m_source) {
        zwlr_data_control_source_v1_destroy(m_source);
        m_source = nullptr;
        m_ownItem = {};
        m_ledger.replaced(std::chrono::steady_clock::now());
    }
    ++m_clearsPending;
    setSelection(nullptr);
    ++m_changeCount;
    m_connection.roundtrip();
}

bool DataControlPasteboard::write(const std::vector<PasteboardItem>& items) {
    if (m_device == nullptr || !m_connection.isAlive()) return false;
    if (items.empty()) {
        clear();
        return true;
    }
    static const zwlr_data_control_source_v1_listener listener = {&handleSend, &handleCancelled};
    // Reads of the contents this write replaces, which the compositor already passed on, are
    // counted for them: they show what the readers of every clipboard read.
    if (m_source) sync();
    // The selection holds one item, as on X11: the first one is written.
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(m_manager);
    zwlr_data_control_source_v1_add_listener(source, &listener, this);
    for (const auto& [type, bytes] : items.front().representations)
        zwlr_data_control_source_v1_offer(source, type.toUtf8().constData());
    // The previous source of ours is cancelled by the compositor when this one replaces it.
    m_source = source;
    m_ownItem = items.front();
    m_ledger.newWrite(std::chrono::steady_clock::now());
    setSelection(source);
    ++m_changeCount;
    // Set once the compositor has handled the request: a paste sent after this reads it. One
    // that answers late handles it all the same, before the paste's keys sent after it.
    m_connection.roundtrip();
    return m_connection.isAlive() && m_source == source;
}
