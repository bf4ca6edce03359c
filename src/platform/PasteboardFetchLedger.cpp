#include "platform/PasteboardFetchLedger.h"

#include <algorithm>

using PasteboardFetchClock::kAnswerWindow;

void RequestorFetchLedger::newWrite(TimePoint now) {
    m_writtenAt = now;
    m_afterKeystroke = false;
    m_focusClient.reset();
    m_copyingCompositorClient.reset();
    m_readers.clear();
    m_typesAsks.clear();
    m_tookIn.clear();
    m_total = 0;
    m_fetches = {};
}

void RequestorFetchLedger::keystroke(std::optional<quint32> focusClient, std::optional<quint32> copyingCompositorClient) {
    m_afterKeystroke = true;
    m_focusClient = focusClient;
    m_copyingCompositorClient = copyingCompositorClient;
}

void RequestorFetchLedger::learn(quint32 client) {
    if (std::find(m_knownReaders.begin(), m_knownReaders.end(), client) != m_knownReaders.end()) return;
    if (m_knownReaders.size() >= kMostKnownReaders) m_knownReaders.erase(m_knownReaders.begin());
    m_knownReaders.push_back(client);
}

bool RequestorFetchLedger::read(quint32 requestorClient, TimePoint now) {
    ++m_total;
    const bool readBefore = !m_readers.insert(requestorClient).second;
    // Only a read in answer to the change shows a reader of every clipboard: a later one may be
    // the user pasting in another application, which is no reason to leave its pastes unattributed.
    const bool answersTheChange = now - m_writtenAt < kAnswerWindow;
    if (!m_afterKeystroke) {
        if (answersTheChange) learn(requestorClient);
        return false;
    }
    if (m_focusClient) {
        // The keystroke went to a known application: only its own reads are the paste.
        if (requestorClient == *m_focusClient) {
            ++m_fetches.pasting;
            return true;
        }
        if (answersTheChange) learn(requestorClient);
        return false;
    }
    if (requestorClient == m_copyingCompositorClient) {
        // Until it has taken in the change, its reads are its own copy and its extensions', made
        // as the owner changed; it may have missed that change, and then a read is a window's.
        // Its first read is almost always that copy, even where it closed its window early.
        if (!readBefore || !m_tookIn.contains(requestorClient)) {
            ++m_fetches.unattributed;
            return false;
        }
        ++m_fetches.pasting;
        return true;
    }
    const bool known = std::find(m_knownReaders.begin(), m_knownReaders.end(), requestorClient) != m_knownReaders.end();
    if (!known) ++m_fetches.unattributed;
    return false;
}

void RequestorFetchLedger::typesAsked(quint32 requestorClient, quint32 requestor) {
    // Asked again, the client is taking in the change anew: its earlier window no longer tells.
    m_tookIn.erase(requestorClient);
    std::erase_if(m_typesAsks, [&](const auto& ask) { return ask.first == requestorClient; });
    if (m_typesAsks.size() >= kMostKnownReaders) m_typesAsks.erase(m_typesAsks.begin());
    m_typesAsks.emplace_back(requestorClient, requestor);
}

void RequestorFetchLedger::requestorGone(quint32 requestor) {
    const auto ask = std::find_if(m_typesAsks.begin(), m_typesAsks.end(),
                                  [&](const auto& latest) { return latest.second == requestor; });
    if (ask == m_typesAsks.end()) return;
    m_tookIn.insert(ask->first);
    m_typesAsks.erase(ask);
}

void CountedFetchLedger::newWrite(TimePoint now) {
    replaced(now);
    m_written = true;
    m_settled = false;
    m_writtenAt = now;
    m_replacedAt.reset();
    m_keystrokeAt.reset();
    m_before = 0;
    m_after = 0;
    m_answers = 0;
    m_answersAfter = 0;
    m_answersShort = false;
}

void CountedFetchLedger::replaced(TimePoint now) {
    if (!m_written || m_replacedAt) return;
    if (showsMisfit(now)) m_relearn = true;
    m_replacedAt = now;
    settle(now);
}

void CountedFetchLedger::keystroke(TimePoint now) {
    settle(now);
    if (m_keystrokeAt) return;
    // The reads before it answered the change: the readers of every clipboard are no fewer.
    m_everyChangeReads = std::max(m_everyChangeReads, m_answers);
    m_keystrokeAt = now;
}

void CountedFetchLedger::read(TimePoint now) {
    settle(now);
    const bool answer = now - m_writtenAt < kAnswerWindow;
    if (m_keystrokeAt) ++m_after;
    else ++m_before;
    if (answer) {
        ++m_answers;
        if (m_keystrokeAt) ++m_answersAfter;
    } else if (!m_keystrokeAt) {
        // Teaches nothing, yet may be a reader of every clipboard that has just started.
        m_relearn = true;
    }
}

void CountedFetchLedger::timePassed(TimePoint now) {
    settle(now);
    if (m_written && m_keystrokeAt && m_known && answerWindowClosed(now) && m_answers < m_everyChangeReads)
        m_answersShort = true;
}

bool CountedFetchLedger::answerWindowClosed(TimePoint now) const {
    const TimePoint end = m_replacedAt ? std::min(*m_replacedAt, now) : now;
    return end - m_writtenAt >= kAnswerWindow;
}

int CountedFetchLedger::owedReadsAfterKeystroke() const {
    return std::min(m_after, std::max(0, m_everyChangeReads - m_before));
}

void CountedFetchLedger::settle(TimePoint now) {
    if (m_settled || !m_written) return;
    const bool windowClosed = answerWindowClosed(now);
    if (!windowClosed && !m_replacedAt) return;  // answers may still come
    m_settled = true;
    if (m_keystrokeAt) return;
    if (!m_known || m_relearn) {
        // Offered to learn from.
        if (windowClosed) {
            // It stayed the contents through the window: every reader of every clipboard answered.
            m_everyChangeReads = m_answers;
            m_known = true;
            m_relearn = false;
        } else if (!m_known || m_answers >= m_everyChangeReads) {
            // Replaced early: the answers are no more than a floor.
            m_everyChangeReads = std::max(m_everyChangeReads, m_answers);
            m_known = true;
            m_relearn = false;
        }
        return;
    }
    // Unasked (the user's clipboard put back, say), a write that reads otherwise than learned
    // shows that a reader started or stopped, or that the figure was disturbed by chance: the user
    // pasting the clipboard within the window, a busy reader missing a change. Keep the larger
    // figure, which never takes a reader's read for the paste, and learn it again.
    if (showsOtherFigure(windowClosed)) {
        m_everyChangeReads = std::max(m_everyChangeReads, m_answers);
        m_relearn = true;
    }
}

bool CountedFetchLedger::showsOtherFigure(bool windowClosed) const {
    return m_answers > m_everyChangeReads || (windowClosed && m_answers < m_everyChangeReads);
}

bool CountedFetchLedger::showsMisfit(TimePoint now) const {
    if (!m_written || !m_keystrokeAt || !m_known) return false;
    // Fewer answers than due: a reader stopped.
    if (answerWindowClosed(now) && m_answers < m_everyChangeReads) return true;
    // Reads after the keystroke all taken for the readers', and none was the paste.
    const int owed = owedReadsAfterKeystroke();
    return owed > 0 && m_after == owed;
}

bool CountedFetchLedger::knowsEveryChangeReads(TimePoint now) const {
    CountedFetchLedger settled = *this;
    settled.settle(now);
    // A write whose window is still open may already show more answers than learned.
    const bool risen = settled.m_written && !settled.m_settled && !settled.m_keystrokeAt &&
                       settled.showsOtherFigure(/*windowClosed=*/false);
    return settled.m_known && !settled.m_relearn && !settled.showsMisfit(now) && !risen;
}

PasteboardFetches CountedFetchLedger::fetches() const {
    PasteboardFetches fetches;
    if (!m_known) {
        fetches.unattributed = m_after;
        return fetches;
    }
    // The readers of every clipboard that have not read this write yet may be behind the first
    // reads after the keystroke; those they owe are theirs. But they answer at once: one of
    // those that came later may as well be the window's.
    const int owed = owedReadsAfterKeystroke();
    fetches.pasting = m_after - owed;
    // Where fewer answered than due, one that did may as well have been the window.
    fetches.unattributed = m_answersShort ? owed : std::max(0, owed - m_answersAfter);
    return fetches;
}
