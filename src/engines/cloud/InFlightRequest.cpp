/*
 * Guards the one stored request with a mutex and a counter: begin and cancel both advance the
 * counter, so a token taken earlier can no longer start or clear a request.
 */
#include "engines/cloud/InFlightRequest.h"

#include "platform/HttpTransport.h"

InFlightRequest::Token InFlightRequest::begin() {
    QMutexLocker locker(&m_lock);
    return ++m_current;
}

bool InFlightRequest::start(Token token, const std::shared_ptr<HttpTask>& task) {
    QMutexLocker locker(&m_lock);
    if (token != m_current) return false;
    m_task = task;
    task->resume();
    return true;
}

void InFlightRequest::clear(Token token) {
    QMutexLocker locker(&m_lock);
    if (token == m_current) m_task.reset();
}

bool InFlightRequest::cancel(const std::function<void()>& beforeCancelling) {
    QMutexLocker locker(&m_lock);
    // Advanced even when nothing is stored, so follow-ups already decided go stale.
    ++m_current;
    if (!m_task) return false;
    if (beforeCancelling) beforeCancelling();
    m_task->cancel();
    m_task.reset();
    return true;
}
