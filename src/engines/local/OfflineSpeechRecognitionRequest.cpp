/*
 * Keeps a cancel flag, the running task and its time-out work item under one mutex. Whichever of
 * cancel and the setters comes second cancels the item, and finish drops both without marking the
 * request cancelled.
 */
#include "engines/local/OfflineSpeechRecognitionRequest.h"

void OfflineSpeechRecognitionRequest::cancel() {
    std::shared_ptr<SpeechRecognitionTask> task;
    std::shared_ptr<WorkItem> workItem;
    {
        QMutexLocker locker(&lock);
        m_cancelled = true;
        // Moved out under the lock and cancelled after it, so their cancel calls never run while
        // the lock is held.
        task = std::move(m_task);
        workItem = std::move(m_timeoutWorkItem);
        m_task.reset();
        m_timeoutWorkItem.reset();
    }
    if (workItem) workItem->cancel();
    if (task) task->cancel();
}

bool OfflineSpeechRecognitionRequest::isCancelled() {
    QMutexLocker locker(&lock);
    return m_cancelled;
}

void OfflineSpeechRecognitionRequest::setTask(std::shared_ptr<SpeechRecognitionTask> task) {
    {
        QMutexLocker locker(&lock);
        if (!m_cancelled) {
            m_task = std::move(task);
            return;
        }
    }
    // Cancelled after the lock is released, as in cancel().
    if (task) task->cancel();
}

void OfflineSpeechRecognitionRequest::setTimeoutWorkItem(std::shared_ptr<WorkItem> workItem) {
    {
        QMutexLocker locker(&lock);
        if (!m_cancelled) {
            m_timeoutWorkItem = std::move(workItem);
            return;
        }
    }
    if (workItem) workItem->cancel();
}

void OfflineSpeechRecognitionRequest::finish() {
    std::shared_ptr<SpeechRecognitionTask> task;
    QMutexLocker locker(&lock);
    if (m_timeoutWorkItem) m_timeoutWorkItem->cancel();
    m_timeoutWorkItem.reset();
    task = std::move(m_task);  // released after the lock, as its handler may hold this request
    m_task.reset();
    locker.unlock();
}

bool OfflineSpeechRecognitionRequest::hasTask() {
    QMutexLocker locker(&lock);
    return m_task != nullptr;
}

bool OfflineSpeechRecognitionRequest::hasTimeoutWorkItem() {
    QMutexLocker locker(&lock);
    return m_timeoutWorkItem != nullptr;
}
