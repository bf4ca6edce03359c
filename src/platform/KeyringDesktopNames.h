#pragma once

#include <QProcessEnvironment>

// The desktop's names in the environment (XDG_CURRENT_DESKTOP, DESKTOP_SESSION,
// KDE_FULL_SESSION, KDE_SESSION_VERSION), which the keyring library reads to pick its store at
// its first request. The environment is shared by every thread and glibc's getenv takes no
// lock, so the names are set once, before any thread starts, and never touched afterwards;
// programs the application starts get the desktop's own.
namespace KeyringDesktopNames {
// Sets the names so that the library's own pick follows the application's rule (see
// KeyringStoreChoice): Plasma 5's names where XDG_CURRENT_DESKTOP names KDE (the library then
// takes KWallet when kwalletd5 answers, the Secret Service when it is not installed), and no
// KDE names elsewhere. Only names whose value differs are touched. Call in main(), before any
// thread starts; once.
void settle();

// The environment for a program the application starts: this process's, with the desktop's
// names as they were before settle().
QProcessEnvironment forChildProcesses();
}  // namespace KeyringDesktopNames
