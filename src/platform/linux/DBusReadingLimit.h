#pragma once

class QDBusConnection;

// Bounds what a bus connection holds of messages read and not yet handled, without the
// connection going deaf when it pauses.
//
// libdbus pauses reading a connection while the messages it has read and not yet freed pass
// a size, and resumes when enough of them are freed. Qt frees a message delivered to an
// object of the main thread on that thread, and libdbus tells Qt to resume from there, which
// Qt refuses ("Socket notifiers cannot be enabled or disabled from another thread"): one
// message past the size left the connection deaf for good. Without a size, a client calling
// while the main thread is busy makes the application hold whatever it sends. So the size
// stays, and the connection's watches are kept by notifiers of its own thread that follow
// libdbus from whichever thread it pauses or resumes them, and hand on the messages read
// before a pause once it is lifted.
namespace DBusReadingLimit {
// The bytes of messages read and not yet handled at which a connection pauses reading. One
// message may pass it; the bus bounds each message at 128 MiB.
inline constexpr long kMostBytesHeld = 64L * 1024 * 1024;
// The least bound a test may set: a few calls of a MiB show it as well as 64 MiB of them.
inline constexpr long kLeastBoundForTesting = 1L * 1024 * 1024;

// Applies the bound to `bus` and takes its watches over (once per connection). Applying it
// again sets the bound back to kMostBytesHeld.
void bound(const QDBusConnection& bus);

// Tests only: a lower bound for `bus` (clamped between kLeastBoundForTesting and
// kMostBytesHeld), until bound() is applied again. Does nothing before bound().
void setBoundForTesting(const QDBusConnection& bus, long bytes);

// Whether `bus` has paused reading at its bound.
bool isReadingPaused(const QDBusConnection& bus);
}  // namespace DBusReadingLimit
