#pragma once

#include <QString>

// The automation actions as subcommands of the one executable:
//   vellicor transcribe FILE
//   vellicor translate --to LANGUAGES TEXT
//   vellicor usage
//   vellicor open
//   vellicor --help | -h | --version
// The result goes to standard output; an error's sentence to standard error (after any
// log lines, which go there too) with exit status 1 (2 for a command line that cannot be
// understood). When the application runs,
// it does the work (it alone writes the settings); otherwise the command does it itself
// while holding the application's ownership lock, and "open" starts the application.
// No display is needed except to start the application.
namespace CommandLineActions {
inline constexpr int kActionFailed = 1;
inline constexpr int kUsageError = 2;

// True when the arguments are for this command line rather than the application: a
// subcommand (or any other word, reported as unknown), --help, -h or --version.
bool isCommand(int argc, char** argv);
// Prints "vellicor: " + problem and the usage on standard error; answers kUsageError.
int usageError(const QString& problem);
// Runs the subcommand and returns the exit status. Creates its own QCoreApplication.
int run(int argc, char** argv);
}  // namespace CommandLineActions
