#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Merges the partial and final results of one on-device recognition into one transcript.
// It keeps the best text of the segment in progress, closes a segment when a result starts
// more than 0.25 s after it ended (the recognizer restarted its timeline), treats a short
// final result after a long partial text as a fragment to merge, and joins segments without
// repeating the words where they overlap. One accumulator belongs to one request.
class OfflineTranscriptAccumulator {
public:
    // Guards every field. update() and commitActive() expect the caller to hold it;
    // finish() and finishWithoutFinal() take it themselves.
    QMutex lock;

    // One partial result. The caller holds `lock` and has checked that `completed` is false.
    void update(const QString& text, std::optional<double> startTime, std::optional<double> endTime);
    // The final result: the transcript and whether it is clean (no timeline reset or
    // fragment merge), or nothing when a transcript was already handed out.
    std::optional<std::pair<QString, bool>> finish(const QString& text, std::optional<double> startTime,
                                                   std::optional<double> endTime);
    // Ends without a final result; nothing when a transcript was already handed out.
    std::optional<QString> finishWithoutFinal();
    // Closes the active segment. Called with `lock` held.
    void commitActive();

    // Read under `lock`.
    bool completed() const { return m_completed; }
    QString committedText() const { return m_committedText; }
    QString activeText() const { return m_activeText; }
    bool observedTimelineReset() const { return m_observedTimelineReset; }

    // Pure text helpers.
    static QStringList words(const QString& text);
    static QString normalizedWord(const QString& word);
    static QString mergeTranscript(const QString& existing, const QString& incoming);
    static bool containsWordRun(const QStringList& needle, const QStringList& haystack);
    static int wordEditDistance(const QStringList& a, const QStringList& b);
    static std::optional<QStringList> replaceMatchingWindow(const QStringList& replacement,
                                                            const QStringList& replacementNormalized,
                                                            const QStringList& target,
                                                            const QStringList& targetNormalized);
    // User-perceived characters (extended grapheme clusters).
    static int characterCount(const QString& text);

private:
    bool startsNewSegment(const QString& trimmed, std::optional<double> startTime,
                          std::optional<double> endTime);

    bool m_completed = false;
    QString m_committedText;
    QString m_activeText;
    std::optional<double> m_activeStartTime;
    std::optional<double> m_activeEndTime;
    bool m_observedTimelineReset = false;
};
