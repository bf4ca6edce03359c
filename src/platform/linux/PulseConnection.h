#pragma once

#include "platform/AudioEngine.h"

#include <QtGlobal>
#include <pulse/pulseaudio.h>

#include <functional>
#include <map>

// One connection to the sound server on a threaded main loop of its own. Callbacks run on
// the loop's thread with the loop lock held; callers on other threads take the lock
// (Locker) around every call into libpulse.
class PulseConnection {
public:
    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // How long a caller waits for the server before giving up on it: a server answers in
    // milliseconds, so only one that hangs (stopped, or stuck) takes this long.
    static constexpr pa_usec_t kPatience = pa_usec_t(AudioEngine::kSoundServerPatienceSeconds) * PA_USEC_PER_SEC;

    // A bound on the waits of one task: over once its patience has passed. Make and drop it
    // with the lock held; isOver() tells a wait that gave up from one the server ended.
    class Deadline {
    public:
        explicit Deadline(PulseConnection& connection, pa_usec_t patience = kPatience);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;
        bool isOver() const { return m_over; }

    private:
        static void expired(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* userdata);
        PulseConnection& m_connection;
        pa_time_event* m_event = nullptr;
        bool m_over = false;
    };

    // Connects, or reconnects after the server went away; false when no server answers, or
    // none before the deadline. Never spawns a server. Call with the lock held.
    bool ensureConnected(const Deadline& deadline);
    // Starts connecting without waiting (with keepConnected, tried again until a server answers).
    void beginConnecting();
    // Whether the connection comes back by itself: after a loss or a failed attempt it is
    // tried again on the loop, at growing intervals, until a server answers. Set before the
    // first connection.
    bool keepConnected = false;
    bool isReady() const;

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }

    // Waits for the operation to end and releases it; false when it was cancelled (the
    // connection failed) or the deadline came first (then it is cancelled). Call with the lock held.
    bool wait(pa_operation* operation, const Deadline& deadline);
    // Waits for the next signal() unless the deadline is over; false once it is.
    bool waitForSignal(const Deadline& deadline);
    // Wakes a wait(); for use in callbacks.
    void signal() { pa_threaded_mainloop_signal(m_mainloop, 0); }

    // The connection every capture engine of the process shares, so that starting one does
    // not wait for a new connection. Created on first use, never destroyed.
    static PulseConnection& sharedForCapture();

    // What a user of the connection hears, on the loop thread with the lock held.
    struct Listener {
        // A ready connection failed or ended.
        std::function<void()> connectionLost;
        // A subscribed server event.
        std::function<void(pa_subscription_event_type_t type, uint32_t index)> event;
        // The connection is ready after a loss or a failed attempt.
        std::function<void()> connectionRestored = {};
    };
    // Call with the lock held; after removeListener() returns, the listener is never called.
    quint64 addListener(Listener listener);
    void removeListener(quint64 id);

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
    // A new context, connecting; false when it could not even begin.
    bool startContext();
    // Makes sure an attempt is under way; false when a new one could not even begin.
    bool beginAttempt();
    void becameReady();
    // With keepConnected, another attempt after the current delay (once: a pending one stays).
    void scheduleRetry();
    static void retryCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* userdata);
    static void contextStateCallback(pa_context* context, void* userdata);
    static void subscribeCallback(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);

    const char* m_clientName;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    bool m_wasReady = false;
    // The next ready connection follows a loss or a failed attempt: listeners hear of it.
    bool m_announceReady = false;
    pa_time_event* m_retry = nullptr;
    pa_usec_t m_retryDelay = kFirstRetryDelay;
    static constexpr pa_usec_t kFirstRetryDelay = 250 * PA_USEC_PER_MSEC;
    static constexpr pa_usec_t kLongestRetryDelay = 5 * PA_USEC_PER_SEC;
    std::map<quint64, Listener> m_listeners;
    quint64 m_nextListener = 1;
};
