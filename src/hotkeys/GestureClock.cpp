/*
 * Provides the real clock behind GestureClock::system(): uptime is std::chrono's steady clock in
 * seconds as a double, and scheduled blocks go to MainQueue's cancellable delayed queue; one
 * instance serves every caller.
 */
#include "hotkeys/GestureClock.h"

#include <chrono>

namespace {
class SystemGestureClock final : public GestureClock {
public:
    double uptime() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    std::shared_ptr<WorkItem> schedule(double seconds, std::function<void()> block) override {
        return MainQueue::asyncAfterCancellable(seconds, std::move(block));
    }
};
}  // namespace

GestureClock& GestureClock::system() {
    static auto* clock = new SystemGestureClock;  // never destroyed, like every shared service
    return *clock;
}
