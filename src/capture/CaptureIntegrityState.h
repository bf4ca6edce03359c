#pragma once

#include <QMutex>
#include <QString>
#include <QUrl>
#include <optional>

// What really happened during one recording, written by the audio tap thread and the
// live-recognition handler and read by the pipeline after a stop: frames that reached the
// file, the first write failure, and whether the live preview heard any word. Every field
// is read and written under one lock, held for one operation only.
class CaptureIntegrityState {
public:
    struct Snapshot {
        qint64 framesWritten = 0;
        std::optional<QString> writeErrorDescription;
        bool speechWasObserved = false;

        bool operator==(const Snapshot&) const = default;
    };

    // Starts describing a new recording: counts cleared, URL stored in standardized form.
    void begin(const QUrl& recordingURL);
    // The counts when `url` names the recording described (both standardized), else zeros.
    Snapshot snapshot(const QUrl& url) const;

    // Writers (tap thread, recognition handler).
    void addFramesWritten(qint64 frames);
    // Keeps only the first description until the next begin().
    void recordWriteError(const QString& description);
    void markSpeechObserved();

    std::optional<QUrl> recordingURL() const;

    // A file URL with redundant path components removed.
    static QUrl standardized(const QUrl& url);

private:
    mutable QMutex m_lock;
    std::optional<QUrl> m_recordingURL;
    qint64 m_framesWritten = 0;
    std::optional<QString> m_writeErrorDescription;
    bool m_speechWasObserved = false;
};

// Notification names the recorder posts on the default notification centre.
namespace AudioRecorderNotifications {
// Object: the message (a string). A running recording was ended by sleep or a device change.
inline const QString interrupted = QStringLiteral("AudioRecorderInterrupted");
// Object: the new live text (a string).
inline const QString liveTranscriptChanged = QStringLiteral("LiveTranscriptChanged");
}  // namespace AudioRecorderNotifications
