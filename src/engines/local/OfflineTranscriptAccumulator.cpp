/*
 * Turns the stream of recognizer results for one request into one transcript. update() keeps the
 * best text of the active segment with its start and end times, and startsNewSegment() moves that
 * text into the committed text when a result begins after a gap. finish() or finishWithoutFinal()
 * then merges committed and active text; the first of them to run sets m_completed, so any later
 * call returns nothing. mergeTranscript() joins two texts by containment, by replacing a
 * near-matching window, or by dropping the words where one text's end repeats the other's start,
 * comparing normalized words while keeping the original spellings.
 */
#include "engines/local/OfflineTranscriptAccumulator.h"

#include <QHash>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace {

// A result whose start lies more than this many seconds after the active segment's end opens a new
// segment: with an end of 4.0, a start of 4.3 does (4.25 < 4.3), a start of 4.2 does not.
constexpr double kSegmentGapSeconds = 0.25;
// Longest run of words tried when the end of one text repeats the start of the next.
constexpr int kMaximumOverlapWords = 16;

// Canonically equivalent words compare equal once both are in the same normal form.
QStringList canonical(const QStringList& words) {
    QStringList result;
    result.reserve(words.size());
    for (const QString& word : words) result.append(word.normalized(QString::NormalizationForm_C));
    return result;
}

// Keeps one entry per word, even when a word is all punctuation and normalizes to empty, so an
// index into the result is also an index into the original list; mergeTranscript and
// replaceMatchingWindow rely on this to splice original words.
QStringList normalizedWords(const QStringList& words) {
    QStringList result;
    result.reserve(words.size());
    for (const QString& word : words) result.append(OfflineTranscriptAccumulator::normalizedWord(word));
    return result;
}

// Both word lists as numbers, equal words (in canonical form) getting equal numbers.
int numberWords(const QStringList& a, const QStringList& b, std::vector<int>& aIds, std::vector<int>& bIds) {
    // Ids are handed out in order of first appearance across a and then b, so they run from 0 to
    // the returned count minus one and can index plain count arrays; a = [the, cat] and b = [cat,
    // sat] give [0, 1] and [1, 2] and return 3.
    QHash<QString, int> numbers;
    auto number = [&](const QStringList& words, std::vector<int>& ids) {
        ids.clear();
        ids.reserve(size_t(words.size()));
        for (const QString& word : canonical(words)) {
            auto found = numbers.constFind(word);
            // The id argument is evaluated before the insertion, so a new word gets the current
            // size as its id.
            if (found == numbers.constEnd()) found = numbers.insert(word, int(numbers.size()));
            ids.push_back(found.value());
        }
    };
    number(a, aIds);
    number(b, bIds);
    return int(numbers.size());
}

// Word edit distance of a and b when it is at most `limit`, otherwise some value above it.
// Only the diagonal band |i - j| <= limit can lie on a path that cheap, and once a whole row
// is over the limit no later row comes back under it.
int editDistanceWithin(const int* a, qsizetype n, const int* b, qsizetype m, int limit) {
    // Every cell is capped at limit + 1, so values beyond the limit never grow and all mean only
    // that the distance is too large.
    const int over = limit + 1;
    // Lists of different lengths need at least that many insertions or deletions, so 3 words
    // against 7 with limit 2 gives up at once.
    if (std::abs(n - m) > limit) return over;
    std::vector<int> previous(size_t(m) + 1, over), current(size_t(m) + 1, over);
    // Row zero: turning no words of a into j words of b costs j insertions; cells past the band
    // keep the capped value.
    for (qsizetype j = 0; j <= std::min<qsizetype>(m, limit); ++j) previous[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        const qsizetype from = std::max<qsizetype>(1, i - limit), to = std::min<qsizetype>(m, i + limit);
        // Cells left of the band still hold older rows; the one just left of it is read.
        current[size_t(from - 1)] = from == 1 && i <= limit ? int(i) : over;
        int rowMinimum = current[size_t(from - 1)];
        for (qsizetype j = from; j <= to; ++j) {
            const int substitution = previous[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            // Deletion, insertion and substitution from the three neighbouring cells, each costing
            // one word, with the cap applied.
            const int value = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution, over});
            current[size_t(j)] = value;
            rowMinimum = std::min(rowMinimum, value);
        }
        // Each cell is at least the smallest cell of the row above, so a row entirely over the
        // limit ends the search; a = [1, 2, 3] against b = [4, 5, 6] with limit 1 stops at its
        // second row.
        if (rowMinimum > limit) return over;
        std::swap(previous, current);
    }
    // After the last swap previous holds row n, whose last cell is the distance of the full lists.
    return std::min(previous[size_t(m)], over);
}

}  // namespace

// Splits on runs of whitespace as QChar::isSpace decides; the pass runs one past the end so the
// last word is closed there. "  a  b " gives [a, b]; empty or blank text gives an empty list.
QStringList OfflineTranscriptAccumulator::words(const QString& text) {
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

// Lower-cases, strips punctuation from both ends only and brings the result to NFC, so "Hello,"
// and "hello" compare equal while "don't" keeps its apostrophe; a word made only of punctuation
// becomes empty.
QString OfflineTranscriptAccumulator::normalizedWord(const QString& word) {
    // Work on code points so punctuation outside the basic plane is recognised too.
    const QList<uint> codePoints = word.toLower().toUcs4();
    qsizetype first = 0, last = codePoints.size();
    while (first < last && QChar::isPunct(char32_t(codePoints[first]))) ++first;
    while (last > first && QChar::isPunct(char32_t(codePoints[last - 1]))) --last;
    const QList<uint> kept = codePoints.mid(first, last - first);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size())
        .normalized(QString::NormalizationForm_C);
}

// Counts the boundaries after the start of the text, one per extended grapheme cluster, so a
// letter with a combining accent counts once where QString::size() gives two.
int OfflineTranscriptAccumulator::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Returns true and takes over the result only when there is active text, the result has a start
// time, the active segment has an end time, and the gap exceeds kSegmentGapSeconds. The active
// text is then committed, the result becomes the new active segment with its own times, and the
// timeline reset is recorded, which makes finish() report the transcript as not clean.
bool OfflineTranscriptAccumulator::startsNewSegment(const QString& trimmed, std::optional<double> startTime,
                                                    std::optional<double> endTime) {
    if (m_activeText.isEmpty() || !startTime || !m_activeEndTime) return false;
    if (!(*m_activeEndTime + kSegmentGapSeconds < *startTime)) return false;
    commitActive();
    m_activeText = trimmed;
    m_activeStartTime = startTime;
    m_activeEndTime = endTime;
    m_observedTimelineReset = true;
    return true;
}

void OfflineTranscriptAccumulator::update(const QString& text, std::optional<double> startTime,
                                          std::optional<double> endTime) {
    // Blank results carry nothing and leave every field, the times included, untouched.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    if (startsNewSegment(trimmed, startTime, endTime)) return;

    if (m_activeText.isEmpty()) {
        m_activeText = trimmed;
    } else {
        // A shorter revision never replaces a longer hypothesis.
        const bool currentIsAtLeastAsLong = words(m_activeText).size() >= words(trimmed).size() &&
                                            characterCount(m_activeText) >= characterCount(trimmed);
        // The new text wins when it has more words or more user-perceived characters; "hello
        // world" (2 words, 11 characters) gives way to "hello world!" (2 words, 12).
        if (!currentIsAtLeastAsLong) m_activeText = trimmed;
    }
    // The segment keeps the first start time it saw, while its end time only moves forward, so a
    // late result with an earlier end cannot shrink the segment before the next gap test.
    if (!m_activeStartTime) m_activeStartTime = startTime;
    if (endTime) m_activeEndTime = m_activeEndTime ? std::max(*m_activeEndTime, *endTime) : *endTime;
}

std::optional<std::pair<QString, bool>> OfflineTranscriptAccumulator::finish(const QString& text,
                                                                             std::optional<double> startTime,
                                                                             std::optional<double> endTime) {
    QMutexLocker locker(&lock);
    // Only the first of finish() and finishWithoutFinal() produces a transcript.
    if (m_completed) return std::nullopt;
    m_completed = true;

    const QString trimmed = text.trimmed();
    if (!startsNewSegment(trimmed, startTime, endTime)) {
        const qsizetype finalWords = words(trimmed).size();
        const qsizetype activeWords = words(m_activeText).size();
        // A short final after a long partial text is taken for a piece of it: 12 active words and
        // a 3-word final qualify (9 < 12) and are merged, while a 5-word final after 14 words (15
        // >= 14) replaces the active text.
        const bool isFragment = activeWords >= 10 && finalWords >= 1 && finalWords <= 5 && 3 * finalWords < activeWords;
        if (isFragment) {
            m_activeText = mergeTranscript(m_activeText, trimmed);
            m_observedTimelineReset = true;
        } else {
            m_activeText = trimmed;
        }
    }
    // The flag is true only when no reset or fragment merge happened during this recognition.
    return std::make_pair(mergeTranscript(m_committedText, m_activeText).trimmed(), !m_observedTimelineReset);
}

std::optional<QString> OfflineTranscriptAccumulator::finishWithoutFinal() {
    QMutexLocker locker(&lock);
    if (m_completed) return std::nullopt;
    m_completed = true;
    // Returns whatever was gathered, without a clean flag, since no final result confirmed it.
    return mergeTranscript(m_committedText, m_activeText).trimmed();
}

// Clearing the times too means the gap test cannot fire again until a new segment has text and an
// end time of its own.
void OfflineTranscriptAccumulator::commitActive() {
    m_committedText = mergeTranscript(m_committedText, m_activeText);
    m_activeText.clear();
    m_activeStartTime.reset();
    m_activeEndTime.reset();
}

// Tries the explanations in turn: one text already holds the other's words as a run, one text
// revises a similar window inside the other, the end of existing repeats the start of incoming,
// and last plain concatenation. "we went to the" and "The store." join at k = 1 into "we went to
// the store.", the repeated word taken from existing.
QString OfflineTranscriptAccumulator::mergeTranscript(const QString& existing, const QString& incoming) {
    if (existing.isEmpty()) return incoming;
    if (incoming.isEmpty()) return existing;

    const QStringList existingWords = words(existing);
    const QStringList incomingWords = words(incoming);
    const QStringList existingNormalized = normalizedWords(existingWords);
    const QStringList incomingNormalized = normalizedWords(incomingWords);

    if (containsWordRun(incomingNormalized, existingNormalized)) return existing;
    if (containsWordRun(existingNormalized, incomingNormalized)) return incoming;
    // incoming revises a window of existing: the window is swapped for incoming's words and the
    // rest of existing stays around it.
    if (auto spliced = replaceMatchingWindow(incomingWords, incomingNormalized, existingWords, existingNormalized))
        return spliced->join(QLatin1Char(' '));
    // A window of incoming matches all of existing, so incoming already covers it.
    if (replaceMatchingWindow(existingWords, existingNormalized, incomingWords, incomingNormalized)) return incoming;

    const qsizetype longest = std::min<qsizetype>({existingWords.size(), incomingWords.size(), kMaximumOverlapWords});
    for (qsizetype k = longest; k >= 1; --k) {
        const QStringList tail = existingNormalized.mid(existingNormalized.size() - k);
        const QStringList head = incomingNormalized.mid(0, k);
        if (canonical(tail) == canonical(head)) return (existingWords + incomingWords.mid(k)).join(QLatin1Char(' '));
    }
    return existing + QLatin1Char(' ') + incoming;
}

// Looks for needle as a contiguous run in haystack, comparing NFC forms; an empty or longer needle
// never matches.
bool OfflineTranscriptAccumulator::containsWordRun(const QStringList& needle, const QStringList& haystack) {
    if (needle.isEmpty() || needle.size() > haystack.size()) return false;
    const QStringList n = canonical(needle);
    const QStringList h = canonical(haystack);
    for (qsizetype i = 0; i + n.size() <= h.size(); ++i) {
        if (std::equal(n.begin(), n.end(), h.begin() + i)) return true;
    }
    return false;
}

// Plain word-level Levenshtein distance on NFC forms, keeping two rows of the table; [a, b, c]
// against [a, c] is 1 and against an empty list is 3.
int OfflineTranscriptAccumulator::wordEditDistance(const QStringList& a, const QStringList& b) {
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

// Returns target with its best-matching window swapped for replacement's original words. Both
// lists need at least 8 words; a window may be two words shorter or longer than replacement but
// never under max(n, 10) - 2, at least 8, and must lie within allowed word edits. The smallest
// distance wins, and on ties the first found: the shortest length, then the earliest start.
std::optional<QStringList> OfflineTranscriptAccumulator::replaceMatchingWindow(const QStringList& replacement,
                                                                               const QStringList& replacementNormalized,
                                                                               const QStringList& target,
                                                                               const QStringList& targetNormalized) {
    const qsizetype n = replacementNormalized.size();
    const qsizetype m = targetNormalized.size();
    if (n < 8 || m < 8) return std::nullopt;
    const qsizetype shortest = std::max<qsizetype>(n, 10) - 2;
    const qsizetype longest = std::min<qsizetype>(n + 2, m);
    if (longest < shortest) return std::nullopt;

    // Live text is merged again at every segment, so a long dictation must not cost the
    // square of its length: a window shares at least max(n, length) - allowed words with
    // the replacement, which a running count over the sliding window checks in constant
    // time, and only the few windows that pass are compared word by word, within the band
    // the allowed distance leaves.
    std::vector<int> replacementIds, targetIds;
    const int distinct = numberWords(replacementNormalized, targetNormalized, replacementIds, targetIds);
    std::vector<int> wanted(size_t(distinct), 0), inWindow(size_t(distinct), 0);
    for (int id : replacementIds) ++wanted[size_t(id)];

    std::optional<int> bestDistance;
    qsizetype bestStart = 0, bestLength = 0;
    for (qsizetype length = shortest; length <= longest; ++length) {
        // For n = 10 and a 12-word window, allowed = floor(2.4) = 2 and needed = 10 shared words.
        const int allowed = std::max(1, int(0.2 * double(std::max(n, length))));
        const qsizetype needed = std::max(n, length) - allowed;
        std::fill(inWindow.begin(), inWindow.end(), 0);
        qsizetype shared = 0;
        // shared counts window words that still match an unused occurrence in replacement: an
        // entering word raises it only while the window holds fewer copies than replacement, and a
        // leaving word lowers it only when its count drops below that.
        auto enter = [&](int id) { shared += inWindow[size_t(id)]++ < wanted[size_t(id)] ? 1 : 0; };
        auto leave = [&](int id) { shared -= --inWindow[size_t(id)] < wanted[size_t(id)] ? 1 : 0; };
        for (qsizetype k = 0; k < length; ++k) enter(targetIds[size_t(k)]);
        // Each further start moves the window by one word, so every window of this length costs
        // constant time to count.
        for (qsizetype start = 0; start <= m - length; ++start) {
            if (start > 0) {
                leave(targetIds[size_t(start - 1)]);
                enter(targetIds[size_t(start + length - 1)]);
            }
            if (shared < needed) continue;
            const int distance =
                editDistanceWithin(replacementIds.data(), n, targetIds.data() + start, length, allowed);
            if (distance > allowed) continue;
            if (!bestDistance || distance < *bestDistance) {
                bestDistance = distance;
                bestStart = start;
                bestLength = length;
            }
        }
    }
    if (!bestDistance) return std::nullopt;
    // Text outside the window keeps target's own spelling.
    return target.mid(0, bestStart) + replacement + target.mid(bestStart + bestLength);
}
