#include "platform/linux/PocketSphinxTask.h"

#include "platform/MainQueue.h"

void PocketSphinxTaskState::cancel() {
    std::function<void()> wakeUp;
    SpeechRecognizer::ResultHandler released;
    {
        QMutexLocker locker(&m_deliveryLock);
        m_cancelled = true;
        released = std::move(m_handler);  // what the handler holds is freed outside the lock
        m_handler = nullptr;
        wakeUp = std::move(m_wakeUp);
        m_wakeUp = nullptr;
    }
    if (wakeUp) wakeUp();
}

void PocketSphinxTaskState::setWakeUp(std::function<void()> wakeUp) {
    QMutexLocker locker(&m_deliveryLock);
    if (!m_cancelled) m_wakeUp = std::move(wakeUp);
}

void PocketSphinxTaskState::deliver(const std::optional<SpeechRecognitionResult>& result,
                                    const std::optional<AppError>& error) {
    if (m_cancelled) return;
    const bool last = error.has_value() || (result && result->isFinal);
    // The block holds this state, never the task handle: a caller that drops its handle
    // while a delivery is queued frees nothing the delivery uses.
    MainQueue::async([state = shared_from_this(), result, error, last] {
        QMutexLocker locker(&state->m_deliveryLock);
        if (state->m_cancelled || !state->m_handler) return;
        // Called under the lock so that a cancel() from another thread waits for it.
        SpeechRecognizer::ResultHandler handler = last ? std::move(state->m_handler) : state->m_handler;
        if (last) {
            state->m_handler = nullptr;
            state->m_wakeUp = nullptr;
        }
        handler(result, error);
    });
}
