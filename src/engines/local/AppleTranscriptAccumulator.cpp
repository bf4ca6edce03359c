/*
 * Builds one transcript from a recogniser's changing hypotheses. update keeps the longest
 * hypothesis of the current segment; a start time more than 0.25 s past that segment's end commits
 * it and opens a new one. finish or finishWithoutFinal ends the accumulation once, under the lock,
 * and mergeTranscript joins committed and active text, dropping words repeated at the seam. Words
 * are compared with case, edge punctuation and Unicode form normalised, while the output keeps the
 * original spelling.
 */
#include "engines/local/AppleTranscriptAccumulator.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace {

// The gap after a segment's end that a new start time must exceed to open a new segment.
constexpr double kSegmentGapSeconds = 0.25;
// The most words mergeTranscript tries as a tail-to-head overlap.
constexpr int kMaximumOverlapWords = 16;

// Canonically equivalent words compare equal once both are in the same normal form.
QStringList canonical(const QStringList& words) {
    QStringList result;
    result.reserve(words.size());
    for (const QString& word : words) result.append(word.normalized(QString::NormalizationForm_C));
    return result;
}

QStringList normalizedWords(const QStringList& words) {
    QStringList result;
    result.reserve(words.size());
    for (const QString& word : words) result.append(AppleTranscriptAccumulator::normalizedWord(word));
    return result;
}

}  // namespace

// Splits on runs of QChar::isSpace; i runs one past the end so the last word is closed; e.g. "  a
// bc " gives "a" and "bc".
QStringList AppleTranscriptAccumulator::words(const QString& text) {
    QStringList result;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && start >= 0) {
            result.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return result;
}

// E.g. "Hello," gives "hello" and "'n'" gives "n"; inner punctuation stays, and a word of only
// punctuation becomes empty.
QString AppleTranscriptAccumulator::normalizedWord(const QString& word) {
    // Work on code points so punctuation outside the basic plane is recognised too.
    const QList<uint> codePoints = word.toLower().toUcs4();
    qsizetype first = 0, last = codePoints.size();
    while (first < last && QChar::isPunct(char32_t(codePoints[first]))) ++first;
    while (last > first && QChar::isPunct(char32_t(codePoints[last - 1]))) --last;
    const QList<uint> kept = codePoints.mid(first, last - first);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size())
        .normalized(QString::NormalizationForm_C);
}

// Counts graphemes, so a combining accent adds no character.
int AppleTranscriptAccumulator::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Needs an active segment and both times; e.g. with the active end at 3.0, a start of 3.3 opens a
// new segment (3.25 < 3.3), a start of 3.2 does not.
bool AppleTranscriptAccumulator::startsNewSegment(const QString& trimmed, std::optional<double> startTime,
                                                  std::optional<double> endTime) {
    if (m_activeText.isEmpty() || !startTime || !m_activeEndTime) return false;
    if (!(*m_activeEndTime + kSegmentGapSeconds < *startTime)) return false;
    commitActive();
    m_activeText = trimmed;
    m_activeStartTime = startTime;
    m_activeEndTime = endTime;
    // finish reports this flag inverted as its second value.
    m_observedTimelineReset = true;
    return true;
}

void AppleTranscriptAccumulator::update(const QString& text, std::optional<double> startTime,
                                        std::optional<double> endTime) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    if (startsNewSegment(trimmed, startTime, endTime)) return;

    if (m_activeText.isEmpty()) {
        m_activeText = trimmed;
    } else {
        // A shorter revision never replaces a longer hypothesis.
        const bool currentIsAtLeastAsLong = words(m_activeText).size() >= words(trimmed).size() &&
                                            characterCount(m_activeText) >= characterCount(trimmed);
        if (!currentIsAtLeastAsLong) m_activeText = trimmed;
    }
    // The start time comes from the first update that carries one; the end time only grows.
    if (!m_activeStartTime) m_activeStartTime = startTime;
    if (endTime) m_activeEndTime = m_activeEndTime ? std::max(*m_activeEndTime, *endTime) : *endTime;
}

std::optional<std::pair<QString, bool>> AppleTranscriptAccumulator::finish(const QString& text,
                                                                           std::optional<double> startTime,
                                                                           std::optional<double> endTime) {
    QMutexLocker locker(&lock);
    // Only the first finish call yields a result; later calls get none.
    if (m_completed) return std::nullopt;
    m_completed = true;

    const QString trimmed = text.trimmed();
    if (!startsNewSegment(trimmed, startTime, endTime)) {
        const qsizetype finalWords = words(trimmed).size();
        const qsizetype activeWords = words(m_activeText).size();
        // A short final after a long hypothesis is merged rather than replacing it; e.g. a 3-word
        // final after 12 words merges (9 < 12), a 5-word one does not (15 ≥ 12).
        const bool isFragment = activeWords >= 10 && finalWords >= 1 && finalWords <= 5 && 3 * finalWords < activeWords;
        if (isFragment) {
            m_activeText = mergeTranscript(m_activeText, trimmed);
            m_observedTimelineReset = true;
        } else {
            m_activeText = trimmed;
        }
    }
    // The second value is true only when no new segment or fragment was seen.
    return std::make_pair(mergeTranscript(m_committedText, m_activeText).trimmed(), !m_observedTimelineReset);
}

std::optional<QString> AppleTranscriptAccumulator::finishWithoutFinal() {
    QMutexLocker locker(&lock);
    if (m_completed) return std::nullopt;
    m_completed = true;
    return mergeTranscript(m_committedText, m_activeText).trimmed();
}

void AppleTranscriptAccumulator::commitActive() {
    m_committedText = mergeTranscript(m_committedText, m_activeText);
    m_activeText.clear();
    m_activeStartTime.reset();
    m_activeEndTime.reset();
}

QString AppleTranscriptAccumulator::mergeTranscript(const QString& existing, const QString& incoming) {
    if (existing.isEmpty()) return incoming;
    if (incoming.isEmpty()) return existing;

    const QStringList existingWords = words(existing);
    const QStringList incomingWords = words(incoming);
    const QStringList existingNormalized = normalizedWords(existingWords);
    const QStringList incomingNormalized = normalizedWords(incomingWords);

    // When one side's words occur as a run inside the other, the side that contains them is
    // returned unchanged.
    if (containsWordRun(incomingNormalized, existingNormalized)) return existing;
    if (containsWordRun(existingNormalized, incomingNormalized)) return incoming;
    // A window of existing that nearly matches incoming is replaced by incoming's words in place.
    if (auto spliced = replaceMatchingWindow(incomingWords, incomingNormalized, existingWords, existingNormalized))
        return spliced->join(QLatin1Char(' '));
    // When incoming holds a near copy of a stretch of existing's length, incoming alone is kept.
    if (replaceMatchingWindow(existingWords, existingNormalized, incomingWords, incomingNormalized)) return incoming;

    const qsizetype longest = std::min<qsizetype>({existingWords.size(), incomingWords.size(), kMaximumOverlapWords});
    // Tries the longest tail-to-head overlap first; e.g. "we went to the" and "the park" match at
    // k = 1 and give "we went to the park".
    for (qsizetype k = longest; k >= 1; --k) {
        const QStringList tail = existingNormalized.mid(existingNormalized.size() - k);
        const QStringList head = incomingNormalized.mid(0, k);
        if (canonical(tail) == canonical(head)) return (existingWords + incomingWords.mid(k)).join(QLatin1Char(' '));
    }
    // With no overlap at all, the two texts are joined with one space.
    return existing + QLatin1Char(' ') + incoming;
}

// Compares in normal form C; an empty needle or one longer than the haystack never matches.
bool AppleTranscriptAccumulator::containsWordRun(const QStringList& needle, const QStringList& haystack) {
    if (needle.isEmpty() || needle.size() > haystack.size()) return false;
    const QStringList n = canonical(needle);
    const QStringList h = canonical(haystack);
    for (qsizetype i = 0; i + n.size() <= h.size(); ++i) {
        if (std::equal(n.begin(), n.end(), h.begin() + i)) return true;
    }
    return false;
}

// Word-level Levenshtein distance kept in two rolling rows; e.g. a b c against a x c is 1.
int AppleTranscriptAccumulator::wordEditDistance(const QStringList& a, const QStringList& b) {
    if (a.isEmpty()) return int(b.size());
    if (b.isEmpty()) return int(a.size());
    const QStringList x = canonical(a);
    const QStringList y = canonical(b);
    std::vector<int> previous(size_t(y.size()) + 1), current(size_t(y.size()) + 1);
    for (size_t j = 0; j < previous.size(); ++j) previous[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int substitution = previous[size_t(j - 1)] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[size_t(y.size())];
}

// Tries target windows from max(n, 10) − 2 to min(n + 2, m) words long, keeping the one with the
// lowest edit distance to the replacement that stays within 20% of the longer side (at least 1).
// E.g. n = 10, m = 20 tries lengths 8 to 12, allowing 2 edits at length 10.
std::optional<QStringList> AppleTranscriptAccumulator::replaceMatchingWindow(const QStringList& replacement,
                                                                             const QStringList& replacementNormalized,
                                                                             const QStringList& target,
                                                                             const QStringList& targetNormalized) {
    const qsizetype n = replacementNormalized.size();
    const qsizetype m = targetNormalized.size();
    // Both sides need at least 8 words before a near match is trusted.
    if (n < 8 || m < 8) return std::nullopt;
    const qsizetype shortest = std::max<qsizetype>(n, 10) - 2;
    const qsizetype longest = std::min<qsizetype>(n + 2, m);
    if (longest < shortest) return std::nullopt;

    std::optional<int> bestDistance;
    qsizetype bestStart = 0, bestLength = 0;
    for (qsizetype length = shortest; length <= longest; ++length) {
        const int allowed = std::max(1, int(0.2 * double(std::max(n, length))));
        for (qsizetype start = 0; start <= m - length; ++start) {
            const int distance = wordEditDistance(replacementNormalized, targetNormalized.mid(start, length));
            if (distance > allowed) continue;
            // A strict comparison keeps the earliest window among equal distances, scanning
            // shorter lengths first.
            if (!bestDistance || distance < *bestDistance) {
                bestDistance = distance;
                bestStart = start;
                bestLength = length;
            }
        }
    }
    if (!bestDistance) return std::nullopt;
    // Keeps target's words around the window and puts the replacement's original words inside.
    return target.mid(0, bestStart) + replacement + target.mid(bestStart + bestLength);
}
