#pragma once

#include <pulse/pulseaudio.h>

#include <functional>

// One connection to the sound server on a threaded main loop of its own. Callbacks run on
// the loop's thread with the loop lock held; callers on other threads take the lock
// (Locker) around every call into libpulse.
class PulseConnection {
public:
    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects, or reconnects after the server went away; false when no server answers.
    // Never spawns a server. Call with the lock held.
    bool ensureConnected();
    bool isReady() const;

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }

    // Waits for the operation to end and releases it; false when it was cancelled
    // (the connection failed). Call with the lock held.
    bool wait(pa_operation* operation);
    // Wakes a wait(); for use in callbacks.
    void signal() { pa_threaded_mainloop_signal(m_mainloop, 0); }

    // Called on the loop thread when a ready connection fails or ends.
    std::function<void()> onConnectionLost;
    // Called on the loop thread for each subscribed server event.
    std::function<void(pa_subscription_event_type_t type, uint32_t index)> onEvent;
    // Mask subscribed to after each (re)connection; 0 subscribes to nothing.
    pa_subscription_mask_t subscriptionMask = PA_SUBSCRIPTION_MASK_NULL;

    class Locker {
    public:
        explicit Locker(PulseConnection& connection) : m_loop(connection.m_mainloop) { pa_threaded_mainloop_lock(m_loop); }
        ~Locker() { pa_threaded_mainloop_unlock(m_loop); }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

private:
    void dropContext();
    static void contextStateCallback(pa_context* context, void* userdata);
    static void subscribeCallback(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);

    const char* m_clientName;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    bool m_wasReady = false;
};
