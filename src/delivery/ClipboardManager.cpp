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

ClipboardManager::SelectionRestore ClipboardManager::takeSnapshot(Selection selection, PasteboardReadBudget& budget) {
    // Our own earlier transcript still waits for its restore: what the user had before
    // that paste is the one to bring back, not the transcript.
    for (const auto& pending : m_pendingRestores) {
        for (const SelectionRestore& earlier : pending->selections) {
            if (earlier.selection == selection && stillHoldsPaste(earlier, pending->marker))
                return {selection, earlier.snapshot, 0, {}, earlier.whole};
        }
    }
    std::vector<PasteboardItem> items = pasteboard(selection).items(budget);
    // One budget covers both selections: once a read gave up, neither is whole.
    return {selection, std::move(items), 0, {}, budget.complete()};
}

PasteOutcome ClipboardManager::takenOutcome(const PendingRestore& pending) {
    return pending.previousWhole ? PasteOutcome::taken : PasteOutcome::takenPreviousNotKept;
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

size_t ClipboardManager::writeTranscript(const std::vector<Selection>& selections, const QString& text,
                                         const QString& marker) {
    PasteboardItem item = textItem(text);
    item.representations.emplace_back(QString::fromLatin1(transcriptMarkerType), marker.toUtf8());
    size_t written = 0;
    for (Selection selection : selections) {
        if (!pasteboard(selection).write({item})) break;
        ++written;
    }
    return written;
}

bool ClipboardManager::pasteText(const QString& text, bool restorePreviousClipboard) {
    for (const auto& pending : m_pendingRestores) noteFetches(*pending);
    if (restorePreviousClipboard && waitsForAWindow()) {
        m_queue.push_back({text, restorePreviousClipboard, nullptr});
        return true;
    }
    return paste(text, restorePreviousClipboard, nullptr).has_value();
}

bool ClipboardManager::waitsForAWindow() const {
    // A window that has just read may still be reading (GTK on Wayland then reads a new
    // clipboard in place of the one it asked for): the next paste waits a moment, as the
    // restore does.
    return std::any_of(m_pendingRestores.begin(), m_pendingRestores.end(), [](const auto& pending) {
        return !pending->fetched || pending->sinceFetch.elapsed() < qint64(kFetchPollSeconds * 1000);
    });
}

std::optional<ClipboardManager::PostedPaste> ClipboardManager::paste(const QString& text, bool restorePreviousClipboard,
                                                                      const std::shared_ptr<PasteReport>& report,
                                                                      const std::vector<SelectionRestore>& inherited) {
    const PasteKeystroke keystroke = pasteKeystrokeForWindow(focusedWindow().windowClass());
    std::vector<Selection> selections{Selection::clipboard};
    if (pastesPrimarySelection(keystroke)) selections.push_back(Selection::primary);

    std::optional<std::vector<SelectionRestore>> snapshots;
    if (restorePreviousClipboard) {
        snapshots.emplace();
        // Both selections of one paste together cost one read of another application's clipboard.
        PasteboardReadBudget budget;
        for (Selection selection : selections) {
            const auto earlier = std::find_if(inherited.begin(), inherited.end(), [&](const SelectionRestore& restore) {
                return restore.selection == selection && stillHoldsPaste(restore, restore.marker);
            });
            if (earlier != inherited.end()) snapshots->push_back({selection, earlier->snapshot, 0, {}, earlier->whole});
            else snapshots->push_back(takeSnapshot(selection, budget));
        }
    }

    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The write starts a new count of fetches: an earlier paste's window may just have read its text.
    for (const auto& pending : m_pendingRestores) noteFetches(*pending);
    // What each selection held just before, where it is ours to give back at once: an earlier
    // paste's text still due to be read or restored is put back as it was.
    std::vector<std::optional<PasteboardItem>> before;
    for (Selection selection : selections) {
        std::optional<PasteboardItem> own;
        for (const auto& pending : m_pendingRestores)
            for (const SelectionRestore& earlier : pending->selections)
                if (earlier.selection == selection && stillHoldsPaste(earlier, pending->marker)) {
                    const std::vector<PasteboardItem> held = pasteboard(selection).items();
                    if (!held.empty()) own = held.front();
                }
        before.push_back(own);
    }
    const size_t written = writeTranscript(selections, text, marker);
    if (written < selections.size()) {
        // A refused write has emptied the selection it was refused for: only what this paste
        // wrote is given back, an earlier paste's waiting text as it was, else the user's.
        for (size_t i = 0; i <= written && i < selections.size(); ++i) {
            Pasteboard& board = pasteboard(selections[i]);
            if (before[i]) {
                board.write({*before[i]});
                // The earlier paste's keystroke went out long ago: its window may read at any time.
                board.notePasteKeystroke();
                for (const auto& pending : m_pendingRestores)
                    for (SelectionRestore& earlier : pending->selections)
                        if (earlier.selection == selections[i]) earlier.changeCount = board.changeCount();
            } else if (snapshots) {
                const std::vector<PasteboardItem>& snapshot = (*snapshots)[i].snapshot;
                if (snapshot.empty()) board.clear();
                else board.write(snapshot);
            }
        }
        return std::nullopt;
    }
    // Whatever an earlier paste would have put back there, this paste puts back (or leaves).
    handOverRestores(selections);
    if (snapshots) {
        for (SelectionRestore& restore : *snapshots) {
            restore.changeCount = pasteboard(restore.selection).changeCount();
            restore.marker = marker;
        }
    }

    // Reads from here on may be the pasting window's; those before are other readers'.
    for (Selection selection : selections) pasteboard(selection).notePasteKeystroke();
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
    pending->previousWhole =
        std::all_of(snapshots->begin(), snapshots->end(), [](const SelectionRestore& restore) { return restore.whole; });
    pending->selections = std::move(*snapshots);
    pending->marker = marker;
    pending->report = report;
    m_pendingRestores.push_back(pending);
    // Looked at from the start, so the outcome is known as soon as the window fetched the text.
    pending->sincePaste.start();
    // Where the desktop answers the keystroke later, the wait for the window starts then.
    if (!report) pending->sinceKeystroke.start();
    watchFetches();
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
    for (const auto& pending : m_pendingRestores) noteFetches(*pending);
    if (restorePreviousClipboard && waitsForAWindow()) {
        m_queue.push_back({text, restorePreviousClipboard, report});
        return;
    }
    beginPaste(text, restorePreviousClipboard, report);
}

void ClipboardManager::beginPaste(const QString& text, bool restorePreviousClipboard,
                                  const std::shared_ptr<PasteReport>& report,
                                  const std::vector<SelectionRestore>& inherited) {
    const std::optional<PostedPaste> posted = paste(text, restorePreviousClipboard, report, inherited);
    if (!posted) {
        if (report) {
            report->keysTaken = false;
            report->settle();
        }
        startQueued();
        return;
    }
    if (!report) return;
    std::weak_ptr<ClipboardManager*> self = m_self;
    keys().whenKeysAnswered([self, posted = *posted, report](bool taken) {
        if (auto manager = self.lock()) {
            (*manager)->settlePasteCommand(posted.serial, taken);
            if (!taken) (*manager)->withdrawRestore(posted.restore.lock());
            else (*manager)->keystrokeTaken(posted.restore.lock());
        }
        report->keysTaken = taken;
        report->settle();
    });
}

void ClipboardManager::keystrokeTaken(const std::shared_ptr<PendingRestore>& pending) {
    if (pending && !pending->sinceKeystroke.isValid()) pending->sinceKeystroke.start();
}

void ClipboardManager::startQueued(std::vector<SelectionRestore> inherited) {
    if (m_queue.empty()) return;
    std::weak_ptr<ClipboardManager*> self = m_self;
    // On a turn of its own: this may run in the middle of another paste's bookkeeping.
    MainQueue::async([self, inherited = std::move(inherited)] {
        auto manager = self.lock();
        if (!manager) return;
        ClipboardManager& m = **manager;
        if (m.m_queue.empty() || m.waitsForAWindow()) return;
        QueuedPaste next = std::move(m.m_queue.front());
        m.m_queue.pop_front();
        m.beginPaste(next.text, next.restorePreviousClipboard, next.report, inherited);
        m.startQueued();
    });
}

void ClipboardManager::watchFetches() {
    std::weak_ptr<ClipboardManager*> self = m_self;
    // On a turn of its own: a read may be heard in the middle of a look.
    auto look = [self] {
        MainQueue::async([self] {
            auto manager = self.lock();
            if (!manager) return;
            // A copy: a look may end the paste it looks at.
            const auto pendings = (*manager)->m_pendingRestores;
            for (const auto& pending : pendings) (*manager)->performRestore(pending);
        });
    };
    pasteboard(Selection::clipboard).setFetchObserver(look);
    pasteboard(Selection::primary).setFetchObserver(look);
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
        removePending(pending, pending->fetched ? takenOutcome(*pending) : PasteOutcome::clipboardChanged);
}

void ClipboardManager::noteFetches(PendingRestore& pending) const {
    // Each selection of the paste was last written by it: the count is its own until it is
    // handed over or restored, even where somebody else took over the contents since.
    int counted = 0;
    for (const SelectionRestore& restore : pending.selections) {
        const PasteboardFetches fetches = pasteboard(restore.selection).fetches();
        counted += fetches.pasting;
        if (fetches.unattributed > 0) pending.unattributed = true;
    }
    if (counted > 0 && !pending.fetched) {
        pending.fetched = true;
        pending.sinceFetch.start();
    }
}

void ClipboardManager::removePending(const std::shared_ptr<PendingRestore>& pending, PasteOutcome outcome) {
    if (pending->timer) pending->timer->cancel();
    std::erase(m_pendingRestores, pending);
    if (pending->report) pending->report->windowAnswered(outcome);
    startQueued();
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
    if (pending->timer) pending->timer->cancel();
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
    noteFetches(*pending);
    // A selection somebody wrote to meanwhile keeps what they wrote.
    std::erase_if(pending->selections,
                  [&](const SelectionRestore& restore) { return !stillHoldsPaste(restore, pending->marker); });
    if (pending->selections.empty()) {
        removePending(pending, pending->fetched ? takenOutcome(*pending) : PasteOutcome::clipboardChanged);
        return;
    }
    if (pending->fetched && !pending->reportedTaken) {
        pending->reportedTaken = true;
        // Reported at once; the previous clipboard comes back a little later.
        if (pending->report) pending->report->windowAnswered(takenOutcome(*pending));
    }
    // A paste that waited for this window goes a moment after its first read.
    if (pending->fetched && !waitsForAWindow()) startQueued();
    // Back only once the window has fetched, a moment after its first read: a window may
    // read several types one after another.
    if (pending->fetched && pending->sinceFetch.elapsed() >= qint64(kFetchPollSeconds * 1000) &&
        pending->sincePaste.elapsed() >= qint64(restoreDelaySeconds * 1000)) {
        removePending(pending, takenOutcome(*pending));
        restoreNow(pending->selections);
        return;
    }
    // Never fetched: the transcript stays, since a window that pastes it later must not get the
    // previous clipboard in its place. A paste that waited for it takes the clipboard now, and
    // brings back what the user had before this one.
    const bool boundPassed = !pending->fetched && pending->sinceKeystroke.isValid() &&
                             pending->sinceKeystroke.elapsed() >= qint64(m_fetchWaitSeconds * 1000);
    if (boundPassed && !pending->caughtUp) {
        // A read made just before the bound may not have reached this process yet: it is
        // heard first, and judged at the next look.
        pending->caughtUp = true;
        for (const SelectionRestore& restore : pending->selections) pasteboard(restore.selection).catchUp();
        scheduleRestore(pending);
        return;
    }
    if (boundPassed) {
        const bool nextWaits = !m_queue.empty();
        std::vector<SelectionRestore> inherited = pending->selections;
        for (SelectionRestore& restore : inherited) restore.marker = pending->marker;
        const PasteOutcome outcome = nextWaits                ? PasteOutcome::notTakenBeforeNext
                                     : pending->unattributed ? PasteOutcome::unattributed
                                                             : PasteOutcome::notTaken;
        if (pending->timer) pending->timer->cancel();
        std::erase(m_pendingRestores, pending);
        if (pending->report) pending->report->windowAnswered(outcome);
        startQueued(std::move(inherited));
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

void ClipboardManager::preparePaste() {
    keys().prepare();
    // Where the clipboard does not say who reads, the readers of every clipboard are learned
    // ahead, so that the paste's own reads can be told from theirs: of the primary selection too
    // where the focused window pastes that one.
    std::vector<Selection> selections{Selection::clipboard};
    if (pastesPrimarySelection(pasteKeystrokeForWindow(focusedWindow().windowClass())))
        selections.push_back(Selection::primary);
    for (Selection selection : selections) {
        // A text still waiting for its window stays as it is.
        const bool waiting = std::any_of(m_pendingRestores.begin(), m_pendingRestores.end(), [&](const auto& pending) {
            return std::any_of(pending->selections.begin(), pending->selections.end(),
                               [&](const SelectionRestore& restore) { return restore.selection == selection; });
        });
        if (!waiting) pasteboard(selection).learnReaders();
    }
}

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
