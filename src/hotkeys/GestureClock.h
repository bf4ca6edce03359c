#pragma once

#include "platform/MainQueue.h"

#include <functional>
#include <memory>

// The time source of the modifier gestures: a monotonic uptime in seconds and delayed
// work on the main queue. Tests install a manual clock to walk through the gestures.
class GestureClock {
public:
    virtual ~GestureClock() = default;
    // Seconds since an arbitrary fixed point; never goes backwards (not the wall clock).
    virtual double uptime() const = 0;
    // Runs `block` on the main queue after `seconds` unless the returned item is cancelled.
    virtual std::shared_ptr<WorkItem> schedule(double seconds, std::function<void()> block) = 0;

    // The real clock: the system's monotonic clock and MainQueue.
    static GestureClock& system();
};
