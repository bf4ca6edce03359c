/*
 * Keeps one PulseAudio context on its own threaded main loop and lets other threads wait, bounded
 * by a Deadline, for it to connect or for an operation to finish. Each wait sleeps on the loop's
 * condition, and every loop callback (context state, deadline timer, operation done) signals it,
 * so a waiter rechecks its condition after each wake. When the context fails, listeners hear of a
 * loss only if it had been ready; with keepConnected a loop timer retries with a doubling delay,
 * and the next ready state reports a restoration. Callers take the loop lock through Locker before
 * using the connection.
 */
#include "platform/linux/PulseConnection.h"

#include <algorithm>

// Without a mainloop every later call does nothing or returns false, so a failed allocation leaves
// a connection that never connects.
PulseConnection::PulseConnection(const char* clientName) : m_clientName(clientName) {
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop) pa_threaded_mainloop_start(m_mainloop);
}

PulseConnection::~PulseConnection() {
    if (!m_mainloop) return;
    {
        // keepConnected is cleared and the pending retry freed under the lock so that no retry can
        // start a new context after dropContext; the loop is stopped only after the lock is
        // released.
        Locker locker(*this);
        keepConnected = false;
        if (m_retry) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
            api->time_free(m_retry);
            m_retry = nullptr;
        }
        dropContext();
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

PulseConnection& PulseConnection::sharedForCapture() {
    // The function-local static is created once; it is deliberately leaked, so it is never torn
    // down at exit while an engine still uses it.
    static PulseConnection* connection = [] {
        auto* created = new PulseConnection("The Vellicor capture");  // never destroyed
        created->subscriptionMask = PA_SUBSCRIPTION_MASK_SERVER;
        return created;
    }();
    return *connection;
}

// Ids only grow, so an id that was removed is never handed out again.
quint64 PulseConnection::addListener(Listener listener) {
    const quint64 id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void PulseConnection::removeListener(quint64 id) { m_listeners.erase(id); }

bool PulseConnection::isReady() const { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; }

void PulseConnection::dropContext() {
    if (!m_context) return;
    // The callbacks are detached before disconnecting so that the resulting state change does not
    // report a loss or schedule a retry.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_wasReady = false;
}

bool PulseConnection::startContext() {
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), m_clientName);
    if (!m_context) return false;
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateCallback, this);
    // PA_CONTEXT_NOAUTOSPAWN keeps a missing server from being started by the connection; only a
    // running server is joined.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        return false;
    }
    return true;
}

PulseConnection::Deadline::Deadline(PulseConnection& connection, pa_usec_t patience) : m_connection(connection) {
    if (!connection.m_mainloop) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection.m_mainloop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, patience);
    // The timer fires on the loop thread; expired() sets m_over and wakes any waiter, so no wait
    // outlasts the patience.
    m_event = api->time_new(api, &when, &Deadline::expired, this);
}

PulseConnection::Deadline::~Deadline() {
    if (!m_event) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection.m_mainloop);
    api->time_free(m_event);
}

void PulseConnection::Deadline::expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<Deadline*>(userdata);
    self->m_over = true;
    self->m_connection.signal();
}

// A wake can come from any callback, so true only means "not yet over"; callers recheck their own
// condition.
bool PulseConnection::waitForSignal(const Deadline& deadline) {
    if (deadline.isOver()) return false;
    pa_threaded_mainloop_wait(m_mainloop);
    return !deadline.isOver();
}

// Call with the lock held and a mainloop. False when a new attempt could not even begin.
bool PulseConnection::beginAttempt() {
    // An attempt already under way (a retry of the loop's) is waited for, not replaced.
    if (m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) return true;
    dropContext();
    if (startContext()) return true;
    // Set so that when a later retry succeeds, becameReady() announces the restoration.
    m_announceReady = true;
    scheduleRetry();
    return false;
}

void PulseConnection::beginConnecting() {
    if (m_mainloop) beginAttempt();
}

bool PulseConnection::ensureConnected(const Deadline& deadline) {
    if (!m_mainloop) return false;
    if (isReady()) return true;
    if (!beginAttempt()) return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        // Each pass waits for a state change; a context that fails is dropped so that the next
        // call starts afresh.
        if (state == PA_CONTEXT_READY) return true;  // becameReady() has run on the loop
        if (!PA_CONTEXT_IS_GOOD(state)) {
            dropContext();
            return false;
        }
        // A server that accepted the connection but does not answer: the attempt stays under
        // way for the next caller (or the loop's retry).
        if (!waitForSignal(deadline)) return false;
    }
}

void PulseConnection::becameReady() {
    m_wasReady = true;
    // A success resets the backoff, so a later loss retries quickly again.
    m_retryDelay = kFirstRetryDelay;
    if (subscriptionMask != PA_SUBSCRIPTION_MASK_NULL) {
        pa_context_set_subscribe_callback(m_context, &PulseConnection::subscribeCallback, this);
        if (pa_operation* operation = pa_context_subscribe(m_context, subscriptionMask, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    if (!m_announceReady) return;
    m_announceReady = false;
    // Listeners are copied first, so a listener that adds or removes one does not disturb the
    // iteration.
    const std::map<quint64, Listener> listeners = m_listeners;
    for (const auto& [id, listener] : listeners)
        if (listener.connectionRestored) listener.connectionRestored();
}

void PulseConnection::scheduleRetry() {
    // At most one retry is pending. The delay used is the one before doubling: with delay d, the
    // attempts come after d, 2d, 4d and so on, until kLongestRetryDelay caps it.
    if (!keepConnected || m_retry) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, m_retryDelay);
    m_retry = api->time_new(api, &when, &PulseConnection::retryCallback, this);
    m_retryDelay = std::min(m_retryDelay * 2, kLongestRetryDelay);
}

void PulseConnection::retryCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    api->time_free(event);
    self->m_retry = nullptr;
    // The timer event is one-shot and freed here; a context already connecting or ready is left
    // alone.
    if (self->m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(self->m_context))) return;  // ready or on its way
    self->dropContext();
    if (!self->startContext()) self->scheduleRetry();
}

bool PulseConnection::wait(pa_operation* operation, const Deadline& deadline) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && waitForSignal(deadline)) {
    }
    // An operation still running at the deadline is cancelled so that its callback never runs
    // later on a caller's stack data, such as a query that has since gone.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseConnection::contextStateCallback(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) self->becameReady();
    // Any failed attempt arms the restoration notice, but only a context that had been ready
    // reports a loss, so repeated failed retries stay silent.
    if (!PA_CONTEXT_IS_GOOD(state)) {
        self->m_announceReady = true;
        if (self->m_wasReady) {
            self->m_wasReady = false;
            const std::map<quint64, Listener> listeners = self->m_listeners;
            for (const auto& [id, listener] : listeners)
                if (listener.connectionLost) listener.connectionLost();
        }
        // The failed context is replaced by the retry, not here inside its own callback.
        self->scheduleRetry();
    }
    // Every state change wakes waiters in ensureConnected and in stream start.
    self->signal();
}

void PulseConnection::subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    const std::map<quint64, Listener> listeners = self->m_listeners;
    for (const auto& [id, listener] : listeners)
        if (listener.event) listener.event(type, index);
}
