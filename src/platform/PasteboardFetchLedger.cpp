#include "platform/PasteboardFetchLedger.h"

#include <algorithm>

void RequestorFetchLedger::newWrite() {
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

bool RequestorFetchLedger::read(quint32 requestorClient) {
    ++m_total;
    const bool readBefore = !m_readers.insert(requestorClient).second;
    if (!m_afterKeystroke) {
        learn(requestorClient);
        return false;
    }
    if (m_focusClient) {
        // The keystroke went to a known application: only its own reads are the paste.
        if (requestorClient == *m_focusClient) {
            ++m_fetches.pasting;
            return true;
        }
        learn(requestorClient);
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

void CountedFetchLedger::newWrite() {
    // A write no keystroke followed shows what the readers of every clipboard read of one change.
    // Never lowered: a write replaced before they came to it would say too few, and too many
    // only leaves a paste unattributed.
    if (m_written && !m_keystrokeEver) {
        m_everyChangeReads = std::max(m_everyChangeReads, m_before);
        m_known = true;
    }
    m_written = true;
    m_afterKeystroke = false;
    m_keystrokeEver = false;
    m_before = 0;
    m_after = 0;
}

void CountedFetchLedger::keystroke() {
    if (!m_keystrokeEver) m_everyChangeReads = std::max(m_everyChangeReads, m_before);
    m_afterKeystroke = true;
    m_keystrokeEver = true;
}

void CountedFetchLedger::read() {
    if (m_afterKeystroke) ++m_after;
    else ++m_before;
}

PasteboardFetches CountedFetchLedger::fetches() const {
    // The readers of every clipboard that have not read this write yet may be behind the reads
    // after the keystroke.
    const int stillDue = std::max(0, m_everyChangeReads - m_before);
    PasteboardFetches fetches;
    if (!m_known) {
        fetches.unattributed = m_after;
        return fetches;
    }
    // The reads within those still due are theirs, not unattributed.
    fetches.pasting = std::max(0, m_after - stillDue);
    return fetches;
}
