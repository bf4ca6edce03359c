#include "delivery/ClipboardManager.h"

#include "platform/FocusedWindow.h"
#include "platform/KeySynthesizer.h"
#include "platform/MainQueue.h"

#include <QTextBoundaryFinder>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <utility>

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
    for (const auto& pending : m_pendingRestores)
        if (pending->timer) pending->timer->cancel();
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
    for (const auto& pending : m_pendingRestores) {
        for (const SelectionRestore& earlier : pending->selections) {
            if (earlier.selection == selection && stillHoldsPaste(earlier, pending->marker)) return earlier.snapshot;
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
    return paste(text, restorePreviousClipboard, nullptr).has_value();
}

std::optional<ClipboardManager::PostedPaste> ClipboardManager::paste(const QString& text, bool restorePreviousClipboard,
                                                                      const std::shared_ptr<PasteReport>& report) {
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

    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The write starts a new count of fetches: an earlier paste's window may just have read its text.
    for (const auto& pending : m_pendingRestores) noteFetches(*pending);
    const bool written = writeTranscript(selections, text, marker);
    // Whatever an earlier paste would have put back there, this paste puts back (or leaves).
    handOverRestores(selections);
    if (!written) {
        // A refused write has emptied that selection: give the user's contents back.
        restoreNow(snapshots);
        return std::nullopt;
    }
    if (snapshots) {
        for (SelectionRestore& restore : *snapshots) restore.changeCount = pasteboard(restore.selection).changeCount();
    }

    if (!keys().postPasteKeyDown(keystroke) || !keys().postPasteKeyUp()) {
        restoreNow(snapshots);
        return std::nullopt;
    }
    PostedPaste posted;
    posted.serial = recordPasteCommand(userPerceivedLength(text), report != nullptr);

    if (!snapshots) {
        // Nothing comes back, so nothing waits for the window: the keystroke's answer is the outcome.
        if (report) report->windowOutcome = PasteOutcome::taken;
        return posted;
    }
    auto pending = std::make_shared<PendingRestore>();
    pending->selections = std::move(*snapshots);
    pending->marker = marker;
    pending->report = report;
    m_pendingRestores.push_back(pending);
    // Looked at from the start, so the outcome is known as soon as the window fetched the text.
    pending->sincePaste.start();
    scheduleRestore(pending);
    posted.restore = pending;
    return posted;
}

void ClipboardManager::PasteReport::settle() {
    if (!done || !keysTaken) return;
    if (!*keysTaken) {
        std::exchange(done, nullptr)(PasteOutcome::refused);
    } else if (windowOutcome) {
        std::exchange(done, nullptr)(*windowOutcome);
    }
}

void ClipboardManager::PasteReport::windowAnswered(PasteOutcome outcome) {
    if (windowOutcome) return;
    windowOutcome = outcome;
    settle();
}

void ClipboardManager::pasteText(const QString& text, bool restorePreviousClipboard,
                                 std::function<void(PasteOutcome)> done) {
    auto report = std::make_shared<PasteReport>();
    report->done = std::move(done);
    const std::optional<PostedPaste> posted = paste(text, restorePreviousClipboard, report);
    if (!posted) {
        report->keysTaken = false;
        report->settle();
        return;
    }
    std::weak_ptr<ClipboardManager*> self = m_self;
    keys().whenKeysAnswered([self, posted = *posted, report](bool taken) {
        if (auto manager = self.lock()) {
            (*manager)->settlePasteCommand(posted.serial, taken);
            if (!taken) (*manager)->withdrawRestore(posted.restore.lock());
        }
        report->keysTaken = taken;
        report->settle();
    });
}

void ClipboardManager::handOverRestores(const std::vector<Selection>& written) {
    std::vector<std::shared_ptr<PendingRestore>> emptied;
    for (const auto& pending : m_pendingRestores) {
        std::erase_if(pending->selections, [&](const SelectionRestore& restore) {
            return std::find(written.begin(), written.end(), restore.selection) != written.end();
        });
        if (pending->selections.empty()) emptied.push_back(pending);
    }
    // A window that fetches the earlier paste now gets the new one's text.
    for (const auto& pending : emptied)
        removePending(pending, pending->fetched ? PasteOutcome::taken : PasteOutcome::clipboardChanged);
}

void ClipboardManager::noteFetches(PendingRestore& pending) const {
    // Each selection of the paste was last written by it: the count is its own until it is
    // handed over or restored, even where somebody else took over the contents since.
    for (const SelectionRestore& restore : pending.selections)
        if (pasteboard(restore.selection).fetchCount() > 0) pending.fetched = true;
}

void ClipboardManager::removePending(const std::shared_ptr<PendingRestore>& pending, PasteOutcome outcome) {
    if (pending->timer) pending->timer->cancel();
    std::erase(m_pendingRestores, pending);
    if (pending->report) pending->report->windowAnswered(outcome);
}

void ClipboardManager::withdrawRestore(const std::shared_ptr<PendingRestore>& pending) {
    if (!pending || std::find(m_pendingRestores.begin(), m_pendingRestores.end(), pending) == m_pendingRestores.end())
        return;
    // The keystroke's refusal is the outcome.
    removePending(pending, PasteOutcome::refused);
    // A selection somebody wrote to meanwhile keeps what they wrote.
    std::erase_if(pending->selections,
                  [&](const SelectionRestore& restore) { return !stillHoldsPaste(restore, pending->marker); });
    restoreNow(pending->selections);
}

void ClipboardManager::scheduleRestore(std::shared_ptr<PendingRestore> pending) {
    std::weak_ptr<ClipboardManager*> self = m_self;
    std::weak_ptr<PendingRestore> weakPending = pending;
    pending->timer = MainQueue::asyncAfterCancellable(kFetchPollSeconds, [self, weakPending] {
        auto manager = self.lock();
        auto restore = weakPending.lock();
        if (manager && restore) (*manager)->performRestore(restore);
    });
}

void ClipboardManager::performRestore(const std::shared_ptr<PendingRestore>& pending) {
    if (std::find(m_pendingRestores.begin(), m_pendingRestores.end(), pending) == m_pendingRestores.end()) return;
    const bool fetchedBefore = pending->fetched;
    noteFetches(*pending);
    // A selection somebody wrote to meanwhile keeps what they wrote.
    std::erase_if(pending->selections,
                  [&](const SelectionRestore& restore) { return !stillHoldsPaste(restore, pending->marker); });
    if (pending->selections.empty()) {
        removePending(pending, pending->fetched ? PasteOutcome::taken : PasteOutcome::clipboardChanged);
        return;
    }
    // Reported at once; the previous clipboard comes back a little later.
    if (pending->fetched && pending->report) pending->report->windowAnswered(PasteOutcome::taken);
    // Back only once the window has fetched, at a look after the one that saw it: a window may
    // read several types one after another.
    if (fetchedBefore && pending->sincePaste.elapsed() >= qint64(restoreDelaySeconds * 1000)) {
        removePending(pending, PasteOutcome::taken);
        restoreNow(pending->selections);
        return;
    }
    // Never fetched: the transcript stays, since a window that pastes it later must not get the
    // previous clipboard in its place.
    if (!pending->fetched && pending->sincePaste.elapsed() >= qint64(m_fetchWaitSeconds * 1000)) {
        removePending(pending, PasteOutcome::notTaken);
        return;
    }
    scheduleRestore(pending);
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

quint64 ClipboardManager::recordPasteCommand(qint64 characterCount, bool awaitsAnswer) {
    QMutexLocker locker(&m_auditLock);
    ++m_pasteCommandCount;
    const CountedPaste counted{++m_lastSerial, QDateTime::currentDateTime(), characterCount};
    if (awaitsAnswer) m_unanswered.push_back(counted);
    else m_lastSettled = counted;
    return counted.serial;
}

void ClipboardManager::settlePasteCommand(quint64 serial, bool taken) {
    QMutexLocker locker(&m_auditLock);
    const auto found = std::find_if(m_unanswered.begin(), m_unanswered.end(),
                                    [serial](const CountedPaste& paste) { return paste.serial == serial; });
    if (found == m_unanswered.end()) return;
    // A refused paste takes back its own count, and nobody else's.
    if (!taken) --m_pasteCommandCount;
    else if (found->serial > m_lastSettled.serial) m_lastSettled = *found;
    m_unanswered.erase(found);
}

PasteCommandAuditSnapshot ClipboardManager::auditSnapshot() const {
    QMutexLocker locker(&m_auditLock);
    // The newest paste not withdrawn: one still waiting for its answer counts as made.
    const CountedPaste& last =
        !m_unanswered.empty() && m_unanswered.back().serial > m_lastSettled.serial ? m_unanswered.back() : m_lastSettled;
    return {m_pasteCommandCount, last.date, last.characterCount};
}
