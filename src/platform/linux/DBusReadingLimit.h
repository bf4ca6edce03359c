#pragma once

class QDBusConnection;

// Keeps a bus connection reading whatever size of messages arrives. libdbus pauses reading a
// connection while the messages it has read and not yet freed pass a size (63 MiB by
// default), and resumes when one of them is freed. Qt frees a message delivered to an object
// of the main thread on that thread, and its resuming from there is refused ("Socket
// notifiers cannot be enabled or disabled from another thread"), so one message past that
// size left the connection deaf for good. The bus still bounds each message (128 MiB at most).
namespace DBusReadingLimit {
void neverPause(const QDBusConnection& bus);
}
