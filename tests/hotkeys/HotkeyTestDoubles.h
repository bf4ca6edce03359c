/*
 * Test doubles for the hotkey manager: a clock driven by hand, fakes for the global hotkey backend
 * and for the key event monitor, and a desktop that answers binding requests from a script. Each
 * fake keeps what it observes in a separate plain struct that it holds by reference. A test owns
 * that struct, hands the fake to the manager, and then reads or changes the struct to pick
 * statuses, inspect registrations and inject events. The clock runs scheduled work only inside
 * advance, so anything that depends on time happens exactly when a test moves the time past it.
 */
#pragma once

#include "hotkeys/GestureClock.h"
#include "platform/GlobalHotkeys.h"
#include "platform/KeyEventMonitor.h"

#include <functional>
#include <optional>
#include <vector>

// A clock the test moves by hand; due work runs when the time passes it.
class ManualGestureClock final : public GestureClock {
public:
    double uptime() const override { return m_now; }
    // The due time is the current manual time plus the delay. The item is also returned, so the
    // caller holds the same shared WorkItem that advance will later perform.
    std::shared_ptr<WorkItem> schedule(double seconds, std::function<void()> block) override {
        auto item = std::make_shared<WorkItem>(std::move(block));
        m_items.push_back({m_now + seconds, item});
        return item;
    }
    // After performing an item the scan restarts from index 0, because the work may have scheduled
    // new items and so changed the vector. Work scheduled during the advance that is already due
    // runs in the same call. Due items run in vector order, not by due time: with items due at
    // 1000.1 and then 1000.05, advance(0.2) runs the 1000.1 item first.
    void advance(double seconds) {
        m_now += seconds;
        for (size_t i = 0; i < m_items.size();) {
            // The small tolerance lets a due time count as reached when the steps that reach it
            // are summed with rounding, for example two steps of 0.1 and 0.08 against a delay of
            // 0.18.
            if (m_items[i].due <= m_now + 1e-12) {
                auto item = m_items[i].item;
                // The item leaves the list before it runs, so work it schedules, or a nested
                // advance, cannot perform it a second time.
                m_items.erase(m_items.begin() + long(i));
                item->perform();
                i = 0;
            } else {
                ++i;
            }
        }
    }

private:
    struct Scheduled {
        double due;
        std::shared_ptr<WorkItem> item;
    };
    double m_now = 1000.0;
    std::vector<Scheduled> m_items;
};

// Records what is registered; statuses chosen by the test.
struct FakeGlobalHotkeysState {
    bool available = true;
    int registerStatus = 0;
    int handlerStatus = 0;
    int registrations = 0;
    bool registered = false;
    bool handlerInstalled = false;
    quint32 keyCode = 0;
    quint32 modifiers = 0;
    GlobalHotkeys::Handler handler;
};

class FakeGlobalHotkeys final : public GlobalHotkeys {
public:
    explicit FakeGlobalHotkeys(FakeGlobalHotkeysState& state) : m_state(state) {}
    bool isAvailable() const override { return m_state.available; }
    int registerHotKey(quint32 keyCode, quint32 modifiers) override {
        // A refused registration returns before touching any state, so registered, the key, the
        // mask and the count stay as they were.
        if (m_state.registerStatus != 0) return m_state.registerStatus;
        ++m_state.registrations;
        m_state.registered = true;
        m_state.keyCode = keyCode;
        m_state.modifiers = modifiers;
        return 0;
    }
    // The handler is stored so a test can call hotkeys.handler() to simulate a press arriving from
    // the system.
    int installHandler(Handler onPressed) override {
        if (m_state.handlerStatus != 0) return m_state.handlerStatus;
        m_state.handlerInstalled = true;
        m_state.handler = std::move(onPressed);
        return 0;
    }
    // Only the flag is cleared; keyCode, modifiers and the registrations count keep their last
    // values.
    void unregisterHotKey() override { m_state.registered = false; }
    void removeHandler() override {
        m_state.handlerInstalled = false;
        m_state.handler = nullptr;
    }

private:
    FakeGlobalHotkeysState& m_state;
};

// canStart set to false makes start fail. captureRefused only refuses capturing; releasing the
// capture always succeeds.
struct FakeKeyEventMonitorState {
    bool available = true;
    bool trusted = true;
    bool canStart = true;
    bool running = false;
    bool functionKeyCaptured = false;
    bool captureRefused = false;
    KeyEventMonitor::Handler handler;
    // Delivers one event as the X11 monitor would.
    void send(const KeyEvent& event) {
        // Events are dropped unless the monitor was started and not stopped since, so an event
        // that a test sees delivered also proves the monitor is running.
        if (running && handler) handler(event);
    }
};

class FakeKeyEventMonitor final : public KeyEventMonitor {
public:
    explicit FakeKeyEventMonitor(FakeKeyEventMonitorState& state) : m_state(state) {}
    bool isAvailable() const override { return m_state.available; }
    bool accessibilityTrusted() const override { return m_state.trusted; }
    bool start(Handler handler) override {
        if (!m_state.canStart) return false;
        m_state.running = true;
        m_state.handler = std::move(handler);
        return true;
    }
    void stop() override {
        m_state.running = false;
        m_state.handler = nullptr;
    }
    bool setFunctionKeyCaptured(bool captured) override {
        if (captured && m_state.captureRefused) return false;
        m_state.functionKeyCaptured = captured;
        return true;
    }

private:
    FakeKeyEventMonitorState& m_state;
};

// A desktop that owns the keys and answers every request at once with the binding the test
// set; with `whyNot` set, gestures it names a reason for are unavailable, as a desktop says.
class ScriptedDesktopHotkeys final : public GlobalHotkeys {
public:
    using WhyNot = std::function<std::optional<QString>(const DesktopRequest&)>;
    // The answer and the request count are references, so a test can change the answer between
    // requests and read afterwards how many requests were allowed to ask.
    ScriptedDesktopHotkeys(DesktopBinding& answer, int& asked, WhyNot whyNot = {})
        : m_answer(answer), m_asked(asked), m_whyNot(std::move(whyNot)) {}
    Kind kind() const override { return Kind::desktop; }
    // Direct registration always fails here: isAvailable is false and both calls return a nonzero
    // status, so only the desktop binding path can succeed.
    bool isAvailable() const override { return false; }
    int registerHotKey(quint32, quint32) override { return 17; }
    int installHandler(Handler) override { return 17; }
    void unregisterHotKey() override {}
    void removeHandler() override {}
    // Only requests that may ask are counted. A reason from whyNot wins and gives an unavailable
    // binding that carries that reason. Otherwise a request that may ask gets the test's answer,
    // and one that may not ask gets refused. onChanged is called synchronously on every request,
    // and the edge handler is never kept.
    void bindOnDesktop(const DesktopRequest& request, bool mayAsk, EdgeHandler, std::function<void()> onChanged) override {
        if (mayAsk) ++m_asked;
        using State = DesktopBinding::State;
        if (const std::optional<QString> reason = whyNotBindable(request)) m_binding = {State::unavailable, {}, *reason, {}, {}, {}};
        else m_binding = mayAsk ? m_answer : DesktopBinding{State::refused, {}, {}, {}, {}, {}};
        onChanged();
    }
    // Unbinding returns the binding to its default-constructed state.
    void unbindOnDesktop() override { m_binding = {}; }
    DesktopBinding desktopBinding() const override { return m_binding; }
    std::optional<QString> whyNotBindable(const DesktopRequest& request) const override {
        return m_whyNot ? m_whyNot(request) : std::nullopt;
    }

private:
    DesktopBinding& m_answer;
    int& m_asked;
    WhyNot m_whyNot;
    DesktopBinding m_binding;
};
