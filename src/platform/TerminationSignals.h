#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP lead to the application's orderly quit: the signal is noted in
// the handler and `onSignal` runs later on the main thread, from the event loop.
namespace TerminationSignals {
// Installs the handlers once (needs a running QCoreApplication); later calls replace onSignal.
void install(std::function<void(int signalNumber)> onSignal);
}  // namespace TerminationSignals
