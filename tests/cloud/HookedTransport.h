#pragma once

#include "platform/HttpTransport.h"

#include <QMutex>

// Passes every request to a real transport, first calling a test's hook with the request
// and its index (from 0), so that a test can act at the exact moment a request is made.
class HookedTransport : public HttpTransport {
public:
    using Hook = std::function<void(const HttpRequest& request, int index)>;

    explicit HookedTransport(HttpTransport& inner) : m_inner(inner) {}

    void setHook(Hook hook) {
        QMutexLocker locker(&m_mutex);
        m_hook = std::move(hook);
        m_count = 0;
    }

    std::shared_ptr<HttpTask> dataTask(HttpRequest request, Completion completion) override {
        Hook hook;
        int index = 0;
        {
            QMutexLocker locker(&m_mutex);
            hook = m_hook;
            index = m_count++;
        }
        if (hook) hook(request, index);
        return m_inner.dataTask(std::move(request), std::move(completion));
    }

private:
    HttpTransport& m_inner;
    QMutex m_mutex;
    Hook m_hook;
    int m_count = 0;
};
