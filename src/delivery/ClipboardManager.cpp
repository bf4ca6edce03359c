#include "delivery/ClipboardManager.h"

#include "platform/FocusedWindow.h"
#include "platform/KeySynthesizer.h"
#include "platform/MainQueue.h"

#include <QTextBoundaryFinder>
#include <QUuid>
#include <algorithm>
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

ClipboardManager::ClipboardManager(Pasteboard* pasteboard, KeySynthesizer* keys, Pasteboard* primarySelection,
                                   FocusedWindow* focusedWindow)
    : m_pasteboard(pasteboard),
      m_keys(keys),
      m_primarySelection(primarySelection),
      m_focusedWindow(focusedWindow),
      m_self(std::make_shared<ClipboardManager*>(this)) {}

ClipboardManager::~ClipboardManager() {
    if (m_pendingRestore && m_pendingRestore->timer) m_pendingRestore->timer->cancel();
}

Pasteboard& ClipboardManager::pasteboard(Selection selection) const {
    if (selection == Selection::primary) return m_primarySelection ? *m_primarySelection : Pasteboard::primarySelection();
    return m_pasteboard ? *m_pasteboard : Pasteboard::general();
}

KeySynthesizer& ClipboardManager::keys() const { return m_keys ? *m_keys : KeySynthesizer::shared(); }

FocusedWindow& ClipboardManager::focusedWindow() const {
    return m_focusedWindow ? *m_focusedWindow : FocusedWindow::shared();
}

qint64 ClipboardManager::userPerceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

bool ClipboardManager::stillHoldsPaste(const SelectionRestore& restore, const QString& marker) const {
    Pasteboard& board = pasteboard(restore.selection);
    if (board.changeCount() != restore.changeCount) return false;
    const std::optional<QByteArray> held = board.data(QString::fromLatin1(transcriptMarkerType));
    return held && QString::fromUtf8(*held) == marker;
}

std::vector<PasteboardItem> ClipboardManager::takeSnapshot(Selection selection, PasteboardReadBudget& budget) {
    // Our own earlier transcript still waits for its restore: what the user had before
    // that paste is the one to bring back, not the transcript.
    if (m_pendingRestore) {
        for (const SelectionRestore& earlier : m_pendingRestore->selections) {
            if (earlier.selection == selection && stillHoldsPaste(earlier, m_pendingRestore->marker))
                return earlier.snapshot;
        }
    }
    return pasteboard(selection).items(budget);
}

PasteboardItem ClipboardManager::textItem(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    PasteboardItem item;
    item.representations = {{QStringLiteral("text/plain;charset=utf-8"), utf8},
                            {QString::fromLatin1(plainTextType), utf8},
                            {QStringLiteral("UTF8_STRING"), utf8},
                            {QStringLiteral("TEXT"), utf8},
                            {QStringLiteral("STRING"), text.toLatin1()}};
    return item;
}

bool ClipboardManager::writeTranscript(const std::vector<Selection>& selections, const QString& text,
                                       const QString& marker) {
    PasteboardItem item = textItem(text);
    item.representations.emplace_back(QString::fromLatin1(transcriptMarkerType), marker.toUtf8());
    for (Selection selection : selections) {
        if (!pasteboard(selection).write({item})) return false;
    }
    return true;
}

bool ClipboardManager::pasteText(const QString& text, bool restorePreviousClipboard) {
    const PasteKeystroke keystroke = pasteKeystrokeForWindow(focusedWindow().windowClass());
    std::vector<Selection> selections{Selection::clipboard};
    if (pastesPrimarySelection(keystroke)) selections.push_back(Selection::primary);

    std::optional<std::vector<SelectionRestore>> snapshots;
    if (restorePreviousClipboard) {
        snapshots.emplace();
        // Both selections of one paste together cost one read of another application's clipboard.
        PasteboardReadBudget budget;
        for (Selection selection : selections) snapshots->push_back({selection, takeSnapshot(selection, budget), 0});
    }
    // This paste supersedes whatever restore was pending.
    if (m_pendingRestore) {
        if (m_pendingRestore->timer) m_pendingRestore->timer->cancel();
        m_pendingRestore.reset();
    }

    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!writeTranscript(selections, text, marker)) {
        // A refused write has emptied that selection: give the user's contents back.
        restoreNow(snapshots);
        return false;
    }
    if (snapshots) {
        for (SelectionRestore& restore : *snapshots) restore.changeCount = pasteboard(restore.selection).changeCount();
    }

    if (!keys().postPasteKeyDown(keystroke)) {
        restoreNow(snapshots);
        return false;
    }
    if (!keys().postPasteKeyUp()) {
        restoreNow(snapshots);
        return false;
    }
    recordPasteCommand(userPerceivedLength(text));

    if (!snapshots) return true;
    auto pending = std::make_shared<PendingRestore>();
    pending->selections = std::move(*snapshots);
    pending->marker = marker;
    m_pendingRestore = pending;
    scheduleRestore(pending, restoreDelaySeconds);
    return true;
}

void ClipboardManager::pasteText(const QString& text, bool restorePreviousClipboard,
                                 std::function<void(bool sent)> done) {
    const PasteCommandAuditSnapshot before = auditSnapshot();
    if (!pasteText(text, restorePreviousClipboard)) {
        done(false);
        return;
    }
    std::weak_ptr<ClipboardManager*> self = m_self;
    std::weak_ptr<PendingRestore> pending = m_pendingRestore;
    keys().whenKeysAnswered([self, pending, before, done = std::move(done)](bool taken) {
        if (auto manager = self.lock(); manager && !taken) (*manager)->withdrawPaste(pending.lock(), before);
        done(taken);
    });
}

void ClipboardManager::withdrawPaste(const std::shared_ptr<PendingRestore>& pending,
                                     const PasteCommandAuditSnapshot& before) {
    {
        QMutexLocker locker(&m_auditLock);
        // A later paste counted meanwhile keeps its own date and length.
        if (m_pasteCommandCount == before.count + 1) {
            m_lastPasteCommandDate = before.lastDate;
            m_lastPasteCharacterCount = before.lastCharacterCount;
        }
        m_pasteCommandCount = std::max(before.count, m_pasteCommandCount - 1);
    }
    if (!pending || m_pendingRestore != pending) return;
    if (pending->timer) pending->timer->cancel();
    m_pendingRestore.reset();
    // A selection somebody wrote to meanwhile keeps what they wrote.
    std::erase_if(pending->selections,
                  [&](const SelectionRestore& restore) { return !stillHoldsPaste(restore, pending->marker); });
    restoreNow(pending->selections);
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
    // A selection somebody wrote to meanwhile keeps what they wrote.
    std::erase_if(pending->selections,
                  [&](const SelectionRestore& restore) { return !stillHoldsPaste(restore, pending->marker); });
    if (pending->selections.empty()) {
        m_pendingRestore.reset();
        return;
    }
    // Replacing the data before the pasting application fetched it would paste the old text.
    const bool fetched = std::any_of(pending->selections.begin(), pending->selections.end(),
                                     [&](const SelectionRestore& restore) {
                                         return pasteboard(restore.selection).fetchCount() > 0;
                                     });
    if (!fetched && pending->waited < restoreDelaySeconds + restoreFetchGraceSeconds) {
        scheduleRestore(pending, kFetchPollSeconds);
        return;
    }
    m_pendingRestore.reset();
    restoreNow(pending->selections);
}

void ClipboardManager::restoreNow(const std::optional<std::vector<SelectionRestore>>& snapshots) {
    if (!snapshots) return;
    for (const SelectionRestore& restore : *snapshots) {
        Pasteboard& board = pasteboard(restore.selection);
        if (restore.snapshot.empty()) board.clear();
        else board.write(restore.snapshot);
    }
}

void ClipboardManager::preparePaste() { keys().prepare(); }

bool ClipboardManager::copyText(const QString& text) { return pasteboard().write({textItem(text)}); }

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
