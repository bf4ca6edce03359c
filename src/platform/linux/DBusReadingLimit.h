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
// stays, and a watcher in the connection's own thread resumes a pause libdbus has already
// lifted, and hands on the messages read before the pause.
namespace DBusReadingLimit {
// The bytes of messages read and not yet handled at which a connection pauses reading. One
// message may pass it; the bus bounds each message at 128 MiB.
inline constexpr long kMostBytesHeld = 64L * 1024 * 1024;

// Applies the bound to `bus` and starts its watcher (once per connection).
void bound(const QDBusConnection& bus);

// Whether `bus` has paused reading at its bound. A lift Qt refused already counts as a lift.
bool isReadingPaused(const QDBusConnection& bus);
}  // namespace DBusReadingLimit
