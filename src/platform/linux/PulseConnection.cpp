#include "platform/linux/PulseConnection.h"

PulseConnection::PulseConnection(const char* clientName) : m_clientName(clientName) {
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop) pa_threaded_mainloop_start(m_mainloop);
}

PulseConnection::~PulseConnection() {
    if (!m_mainloop) return;
    {
        Locker locker(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

bool PulseConnection::isReady() const { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; }

void PulseConnection::dropContext() {
    if (!m_context) return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_wasReady = false;
}

bool PulseConnection::ensureConnected() {
    if (!m_mainloop) return false;
    if (isReady()) return true;
    dropContext();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), m_clientName);
    if (!m_context) return false;
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateCallback, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            dropContext();
            return false;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    m_wasReady = true;
    if (subscriptionMask != PA_SUBSCRIPTION_MASK_NULL) {
        pa_context_set_subscribe_callback(m_context, &PulseConnection::subscribeCallback, this);
        if (pa_operation* operation = pa_context_subscribe(m_context, subscriptionMask, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    return true;
}

bool PulseConnection::wait(pa_operation* operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_mainloop);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseConnection::contextStateCallback(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) && self->m_wasReady) {
        self->m_wasReady = false;
        if (self->onConnectionLost) self->onConnectionLost();
    }
    self->signal();
}

void PulseConnection::subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    if (self->onEvent) self->onEvent(type, index);
}
