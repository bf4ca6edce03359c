#pragma once

#include <QMutex>
#include <functional>
#include <memory>

class HttpTask;

// The one transcription request a cloud client has in flight, under its own lock.
//
// Each transcription takes a token. A request (a first attempt or any follow-up: a
// fallback model, an upload step) starts only while its token is still the current one,
// so cancel() also stops work that was already decided but not sent. A reply clears the
// stored request only when it still belongs to its own transcription.
class InFlightRequest {
public:
    using Token = quint64;

    // Makes a new current token; earlier tokens go stale.
    Token begin();
    // Stores and resumes `task` when `token` is current; otherwise leaves it unsent.
    bool start(Token token, const std::shared_ptr<HttpTask>& task);
    void clear(Token token);
    // Cancels the stored request, if any, and makes every earlier token stale. Returns
    // whether a request was stored; `beforeCancelling` runs first, only when one was.
    bool cancel(const std::function<void()>& beforeCancelling = {});

private:
    QMutex m_lock;
    std::shared_ptr<HttpTask> m_task;
    Token m_current = 0;
};
