#pragma once

#include "diagnostics/SupportReport.h"

// Where the support report's values come from, in two halves so a window never waits:
// the application's own state is read on the GUI thread, the answers of other processes
// (keyring, sound server) on any other thread.
namespace SupportReportSources {
// GUI thread: settings, history, recorder, paste counters, Whisper client, hotkeys.
SupportReportInputs readApplicationState();
// Any thread: the keyring, the sound server, the on-device model, this machine's system and
// processor.
void readSystemState(SupportReportInputs& inputs);
}  // namespace SupportReportSources

namespace SystemDescription {
// The distribution's name and the kernel, e.g. "Debian GNU/Linux 12 (bookworm); kernel Linux 6.1.0-18-amd64".
QString operatingSystem();
// The processor's architecture as the kernel reports it (not the build's).
QString architecture();
}  // namespace SystemDescription
