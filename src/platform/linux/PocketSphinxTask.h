#pragma once

#include "platform/SpeechRecognizer.h"

#include <QRecursiveMutex>
#include <atomic>
#include <functional>
#include <memory>

// The state a decoding thread shares with its task handle. Results are handed to the main
// thread and delivered there under `deliveryLock`; cancel() takes the same lock, so once it
// returns no result reaches the handler, whichever thread cancelled.
class PocketSphinxTaskState : public std::enable_shared_from_this<PocketSphinxTaskState> {
public:
    explicit PocketSphinxTaskState(SpeechRecognizer::ResultHandler handler) : m_handler(std::move(handler)) {}

    bool isCancelled() const { return m_cancelled.load(); }
    void cancel();
    // Called when cancel() must wake the decoding thread (it waits for audio).
    void setWakeUp(std::function<void()> wakeUp);

    // From any thread: queues a result or an error for the main thread. A final result or
    // an error is the last delivery; the handler is dropped after it.
    void deliver(const std::optional<SpeechRecognitionResult>& result, const std::optional<AppError>& error);

private:
    QRecursiveMutex m_deliveryLock;  // recursive: a handler may cancel its own task
    std::atomic<bool> m_cancelled{false};
    SpeechRecognizer::ResultHandler m_handler;
    std::function<void()> m_wakeUp;
};

class PocketSphinxTask final : public SpeechRecognitionTask {
public:
    explicit PocketSphinxTask(std::shared_ptr<PocketSphinxTaskState> state) : m_state(std::move(state)) {}
    void cancel() override { m_state->cancel(); }
    bool isCancelled() const override { return m_state->isCancelled(); }

private:
    std::shared_ptr<PocketSphinxTaskState> m_state;
};
