/*
 * Posts the task's start and abort to the engine's thread, each at most once through its atomic
 * flag, and runs the completion only once.
 */
#include "platform/linux/QtHttpTask.h"

#include "platform/linux/GzipReplyDecoder.h"
#include "platform/linux/QtHttpEngine.h"

QtHttpTask::QtHttpTask(QtHttpEngine* engine, HttpRequest request, HttpTransport::Completion completion)
    : m_engine(engine), m_request(std::move(request)), m_completion(std::move(completion)) {}

QtHttpTask::~QtHttpTask() = default;

void QtHttpTask::resume() {
    if (m_resumed.exchange(true)) return;
    // The lambda's copy keeps the task alive until the engine runs it.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(m_engine, [self] { self->m_engine->start(self); });
}

void QtHttpTask::cancel() {
    // The flag is set at once, so a request that has not left yet never will.
    if (m_cancelRequested.exchange(true)) return;
    auto self = shared_from_this();
    QMetaObject::invokeMethod(m_engine, [self] { self->m_engine->abort(self); });
}

void QtHttpTask::complete(const HttpResponse& response) {
    if (m_completed.exchange(true)) return;
    // Moved out before the call, so a second completion finds nothing to run.
    HttpTransport::Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) completion(response);
}
