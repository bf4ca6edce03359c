/*
 * Holds one recording's integrity record behind one mutex, locked for the whole body of each
 * method. begin starts a new record and clears its counts. The writers then add frames, keep the
 * first write error and mark speech, and snapshot hands the counts only to a caller naming the
 * same recording.
 */
#include "capture/CaptureIntegrityState.h"

#include <QDir>

QUrl CaptureIntegrityState::standardized(const QUrl& url) {
    // For a local file, "/a/b/../c.wav" becomes "/a/c.wav". Other URLs get only their path
    // segments normalized.
    if (url.isLocalFile()) return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
    return url.adjusted(QUrl::NormalizePathSegments);
}

void CaptureIntegrityState::begin(const QUrl& recordingURL) {
    QMutexLocker locker(&m_lock);
    m_recordingURL = standardized(recordingURL);
    m_framesWritten = 0;
    m_writeErrorDescription.reset();
    m_speechWasObserved = false;
}

CaptureIntegrityState::Snapshot CaptureIntegrityState::snapshot(const QUrl& url) const {
    QMutexLocker locker(&m_lock);
    // Before any begin, or for a different recording, the answer is zero frames, no error and no
    // speech.
    if (!m_recordingURL || *m_recordingURL != standardized(url)) return {};
    return Snapshot{m_framesWritten, m_writeErrorDescription, m_speechWasObserved};
}

void CaptureIntegrityState::addFramesWritten(qint64 frames) {
    QMutexLocker locker(&m_lock);
    m_framesWritten += frames;
}

void CaptureIntegrityState::recordWriteError(const QString& description) {
    QMutexLocker locker(&m_lock);
    if (!m_writeErrorDescription) m_writeErrorDescription = description;
}

void CaptureIntegrityState::markSpeechObserved() {
    QMutexLocker locker(&m_lock);
    m_speechWasObserved = true;
}

std::optional<QUrl> CaptureIntegrityState::recordingURL() const {
    QMutexLocker locker(&m_lock);
    return m_recordingURL;
}
