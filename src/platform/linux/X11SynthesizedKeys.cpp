#include "platform/linux/X11SynthesizedKeys.h"

#include <QMutex>
#include <chrono>
#include <deque>

namespace {
using Clock = std::chrono::steady_clock;

// The server hands the events back within milliseconds; two seconds leave room for a
// busy main thread without letting an unclaimed entry linger.
constexpr auto kLapse = std::chrono::seconds(2);
constexpr size_t kMostPending = 64;

struct Pending {
    unsigned char keycode;
    bool press;
    Clock::time_point sent;
};

QMutex g_lock;
std::deque<Pending>& pending() {
    static auto* entries = new std::deque<Pending>;  // deliberately never destroyed
    return *entries;
}

void dropLapsed(std::deque<Pending>& entries, Clock::time_point now) {
    while (!entries.empty() && (now - entries.front().sent > kLapse || entries.size() > kMostPending))
        entries.pop_front();
}
}  // namespace

void X11SynthesizedKeys::willSend(unsigned char keycode, bool press) {
    QMutexLocker locker(&g_lock);
    const Clock::time_point now = Clock::now();
    pending().push_back({keycode, press, now});
    dropLapsed(pending(), now);
}

bool X11SynthesizedKeys::consume(unsigned char keycode, bool press) {
    QMutexLocker locker(&g_lock);
    std::deque<Pending>& entries = pending();
    dropLapsed(entries, Clock::now());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->keycode == keycode && it->press == press) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}
