#pragma once

#include <functional>

class QApplication;

// Qt's application object for the whole of a run, and the end of the process after a quit.
namespace ApplicationRun {
// Makes Qt's application object from `argc` and `argv`, runs `session` with it (which builds the
// application's objects, runs the event loop and returns the status once they are gone) and
// answers the status main returns. At the end: the background pool's writes are waited for
// (bounded), then Qt's application object ends, which hands a clipboard we own to the desktop's
// clipboard manager; only then does the process leave early, when a thread still waits on a
// peer (see MainQueue::exitWithoutWaitingOnPeers).
int run(int& argc, char** argv, const std::function<int(QApplication&)>& session);
}  // namespace ApplicationRun
