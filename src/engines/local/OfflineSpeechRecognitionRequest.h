#pragma once

#include "platform/MainQueue.h"
#include "platform/SpeechRecognizer.h"

#include <QMutex>
#include <memory>

// The caller's handle of one on-device recognition, used to cancel it. Once cancel() has
// run on the main thread, the recognition's completion is never called.
class OfflineSpeechRecognitionRequest {
public:
    // Guards the task, the time-out work item and the cancelled flag.
    QMutex lock;

    // May be called at any time from the main thread; later calls change nothing.
    void cancel();
    bool isCancelled();

    // Stores the task, or cancels it when the request was cancelled meanwhile.
    void setTask(std::shared_ptr<SpeechRecognitionTask> task);
    // Stores the time-out work item, or cancels it when the request was cancelled meanwhile.
    void setTimeoutWorkItem(std::shared_ptr<WorkItem> workItem);
    // The recognition ended: cancels the time-out and lets go of the task.
    void finish();

    bool hasTask();
    bool hasTimeoutWorkItem();

private:
    std::shared_ptr<SpeechRecognitionTask> m_task;
    std::shared_ptr<WorkItem> m_timeoutWorkItem;
    bool m_cancelled = false;
};
