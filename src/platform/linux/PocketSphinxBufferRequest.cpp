/*
 * Audio blocks are queued under one mutex for the decoding thread. append() adds a block and wakes
 * the waiter, endAudio() marks the end, and take() waits and then hands over the whole queue at
 * once. m_pendingSeconds counts the queued audio so the queue stays within kMaximumPendingSeconds.
 */
#include "platform/linux/PocketSphinxBufferRequest.h"

void PocketSphinxBufferRequest::append(const AudioBuffer& buffer) {
    if (buffer.frameCount <= 0 || !buffer.format.isValid()) return;
    AudioBuffer copy = buffer;  // copied before the lock: the lock is only held to queue it
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_ended) return;
        // For example, with 19.9 s queued a 0.2 s block is dropped and counted, while a 0.1 s
        // block still fits.
        if (m_pendingSeconds + copy.duration() > kMaximumPendingSeconds) {
            ++m_dropped;
            return;
        }
        m_pendingSeconds += copy.duration();
        m_pending.push_back(std::move(copy));
    }
    m_condition.notify_one();
}

void PocketSphinxBufferRequest::endAudio() {
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_ended = true;
    }
    m_condition.notify_one();
}

PocketSphinxBufferRequest::Batch PocketSphinxBufferRequest::take(const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> locker(m_mutex);
    m_condition.wait(locker, [&] { return !m_pending.empty() || m_ended || stop(); });
    Batch batch;
    batch.buffers.swap(m_pending);
    batch.ended = m_ended;
    m_pendingSeconds = 0;
    return batch;
}

void PocketSphinxBufferRequest::wakeUp() {
    { std::lock_guard<std::mutex> locker(m_mutex); }
    m_condition.notify_all();
}
