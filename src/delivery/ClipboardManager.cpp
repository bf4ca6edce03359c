#include "delivery/ClipboardManager.h"

#include "platform/KeySynthesizer.h"
#include "platform/MainQueue.h"

#include <QTextBoundaryFinder>
#include <QUuid>
#include <atomic>

namespace {
std::atomic<ClipboardManager*> g_testManager{nullptr};
constexpr double kFetchPollSeconds = 0.25;
}  // namespace

ClipboardManager& ClipboardManager::shared() {
    if (ClipboardManager* fake = g_testManager.load()) return *fake;
    static ClipboardManager* manager = new ClipboardManager();  // deliberately never destroyed
    return *manager;
}

void ClipboardManager::setSharedForTesting(ClipboardManager* manager) { g_testManager = manager; }

ClipboardManager::ClipboardManager(Pasteboard* pasteboard, KeySynthesizer* keys)
    : m_pasteboard(pasteboard), m_keys(keys), m_self(std::make_shared<ClipboardManager*>(this)) {}

ClipboardManager::~ClipboardManager() {
    if (m_pendingRestore && m_pendingRestore->timer) m_pendingRestore->timer->cancel();
}

Pasteboard& ClipboardManager::pasteboard() const { return m_pasteboard ? *m_pasteboard : Pasteboard::general(); }

KeySynthesizer& ClipboardManager::keys() const { return m_keys ? *m_keys : KeySynthesizer::shared(); }

qint64 ClipboardManager::userPerceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

bool ClipboardManager::stillHoldsPaste(const PendingRestore& pending) const {
    Pasteboard& board = pasteboard();
    if (board.changeCount() != pending.changeCount) return false;
    const std::optional<QByteArray> marker = board.data(QString::fromLatin1(transcriptMarkerType));
    return marker && QString::fromUtf8(*marker) == pending.marker;
}

std::vector<PasteboardItem> ClipboardManager::takeSnapshot() {
    // Our own earlier transcript still waits for its restore: the clipboard the user had
    // before that paste is the one to bring back, not the transcript.
    if (m_pendingRestore && stillHoldsPaste(*m_pendingRestore)) return m_pendingRestore->snapshot;
    return pasteboard().items();
}

bool ClipboardManager::pasteText(const QString& text, bool restorePreviousClipboard) {
    Pasteboard& board = pasteboard();
    std::optional<std::vector<PasteboardItem>> snapshot;
    if (restorePreviousClipboard) snapshot = takeSnapshot();
    // This paste supersedes whatever restore was pending.
    if (m_pendingRestore) {
        if (m_pendingRestore->timer) m_pendingRestore->timer->cancel();
        m_pendingRestore.reset();
    }

    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    PasteboardItem item;
    item.representations.emplace_back(QString::fromLatin1(plainTextType), text.toUtf8());
    item.representations.emplace_back(QString::fromLatin1(transcriptMarkerType), marker.toUtf8());
    if (!board.write({item})) {
        // The clipboard was emptied by the attempt: give the user's contents back.
        restoreNow(snapshot);
        return false;
    }
    const qint64 changeCount = board.changeCount();

    if (!keys().postPasteKeyDown()) {
        restoreNow(snapshot);
        return false;
    }
    if (!keys().postPasteKeyUp()) {
        restoreNow(snapshot);
        return false;
    }
    recordPasteCommand(userPerceivedLength(text));

    if (!snapshot) return true;
    auto pending = std::make_shared<PendingRestore>();
    pending->snapshot = std::move(*snapshot);
    pending->changeCount = changeCount;
    pending->marker = marker;
    m_pendingRestore = pending;
    scheduleRestore(pending, restoreDelaySeconds);
    return true;
}

void ClipboardManager::scheduleRestore(std::shared_ptr<PendingRestore> pending, double afterSeconds) {
    std::weak_ptr<ClipboardManager*> self = m_self;
    std::weak_ptr<PendingRestore> weakPending = pending;
    pending->waited += afterSeconds;
    pending->timer = MainQueue::asyncAfterCancellable(afterSeconds, [self, weakPending] {
        auto manager = self.lock();
        auto restore = weakPending.lock();
        if (manager && restore) (*manager)->performRestore(restore);
    });
}

void ClipboardManager::performRestore(const std::shared_ptr<PendingRestore>& pending) {
    if (m_pendingRestore != pending) return;
    if (!stillHoldsPaste(*pending)) {
        m_pendingRestore.reset();
        return;
    }
    // Replacing the data before the pasting application fetched it would paste the old text.
    if (pasteboard().fetchCount() == 0 && pending->waited < restoreDelaySeconds + restoreFetchGraceSeconds) {
        scheduleRestore(pending, kFetchPollSeconds);
        return;
    }
    m_pendingRestore.reset();
    restoreNow(pending->snapshot);
}

void ClipboardManager::restoreNow(const std::optional<std::vector<PasteboardItem>>& snapshot) {
    if (!snapshot) return;
    Pasteboard& board = pasteboard();
    if (snapshot->empty()) board.clear();
    else board.write(*snapshot);
}

bool ClipboardManager::copyText(const QString& text) {
    PasteboardItem item;
    item.representations.emplace_back(QString::fromLatin1(plainTextType), text.toUtf8());
    return pasteboard().write({item});
}

void ClipboardManager::recordPasteCommand(qint64 characterCount) {
    QMutexLocker locker(&m_auditLock);
    ++m_pasteCommandCount;
    m_lastPasteCommandDate = QDateTime::currentDateTime();
    m_lastPasteCharacterCount = characterCount;
}

PasteCommandAuditSnapshot ClipboardManager::auditSnapshot() const {
    QMutexLocker locker(&m_auditLock);
    return {m_pasteCommandCount, m_lastPasteCommandDate, m_lastPasteCharacterCount};
}
