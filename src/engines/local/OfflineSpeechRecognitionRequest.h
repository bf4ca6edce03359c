#pragma once

#include <QMutex>

// The caller's handle of one on-device recognition, used to cancel it. Once cancel() has
// run on the main thread, the recognition's completion is never called.
// Placeholder until the on-device recognizer lands.
class OfflineSpeechRecognitionRequest {
public:
    QMutex lock;
    void cancel() {
        QMutexLocker locker(&lock);
        m_cancelled = true;
    }
    bool isCancelled() {
        QMutexLocker locker(&lock);
        return m_cancelled;
    }

private:
    bool m_cancelled = false;
};
