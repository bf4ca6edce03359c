#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <vector>

class QProcess;
class QProcessEnvironment;
class QThread;
class QWidget;

namespace TestEnvironment {
// How long a test waits for something that must happen: long enough for a machine busy
// with other builds. A wait ends as soon as its condition holds, so a long deadline costs
// nothing when all goes well.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);
// The same patience for the blocking waits that count in milliseconds (QProcess's
// waitForStarted and waitForFinished, say).
inline constexpr int kPatienceMilliseconds = int(kPatience.count());

// Points HOME and the XDG folders at `root` (created as needed).
void usePrivateHome(const QString& root);
// Points a child process's HOME and XDG config, data and cache folders at `home`.
void pointHomeAt(QProcessEnvironment& environment, const QString& home);
// Ends a child process: asked first, killed when it does not end within kPatience.
void stopProcess(QProcess& process);
// Runs the Qt event loop until `condition` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);
// Runs the Qt event loop until the window of `widget` is exposed on the screen (shown and
// mapped), or active (it has the keyboard focus), or `timeout` passes; true when it is.
bool waitForWindowExposed(QWidget* widget, std::chrono::milliseconds timeout = kPatience);
bool waitForWindowActive(QWidget* widget, std::chrono::milliseconds timeout = kPatience);
// Runs the Qt event loop until the work posted to it before this call (MainQueue::async
// blocks, queued calls) has run: for a check that something did not happen, once its cause
// had its turn.
bool waitForPostedWork(std::chrono::milliseconds timeout = kPatience);
// Runs the Qt event loop until `thread` has ended its current turn and then run what was
// posted to it until then, and the shared background pool is idle with what it handed back
// to the main queue run: for a check that a handler that ran on `thread` did nothing more.
// `thread` is the main thread, a thread of the shared background pool, a thread that runs its
// own event loop, or null for none.
bool waitForThreadToSettle(QThread* thread, std::chrono::milliseconds timeout = kPatience);
// Runs the Qt event loop until the shared background pool (MainQueue::runInBackground) is
// idle and what its work handed back to the main queue has run.
bool waitForBackgroundWork(std::chrono::milliseconds timeout = kPatience);
// Blocks until the shared background pool is idle, without running the event loop: for a
// tear-down, before the objects that work uses go away.
bool joinBackgroundWork(std::chrono::milliseconds timeout = kPatience);
// One step of a timeline: `run` is called `at` after the timeline starts.
struct TimedStep {
    std::chrono::milliseconds at;
    std::function<void()> run;
};
// Runs each step on a precise timer started now, and the Qt event loop until the last one has
// run; true when it did within `timeout` after the last was due. Timers of a thread fire in
// the order they are due, however late its event loop gets to them, so a step sees the
// timers of the code under test that were due before it as fired and those due after it as
// not yet fired: a check of what happens when, that holds on a busy machine.
bool runTimeline(const std::vector<TimedStep>& steps, std::chrono::milliseconds timeout = kPatience);
// Runs the Qt event loop until a precise timer of `delay` started now has fired, and with it
// every timer of this thread due before it: for a check of what such timers did, or did not.
bool waitPast(std::chrono::milliseconds delay, std::chrono::milliseconds timeout = kPatience);
// The same for the timers of another thread that runs its own event loop: true once a precise
// timer of `delay`, started there after this call, has fired.
bool waitPast(std::chrono::milliseconds delay, QThread* thread, std::chrono::milliseconds timeout = kPatience);
// Runs the Qt event loop for `duration`: pacing only; a test that needs something to have
// happened waits for it with one of the functions above.
void spin(std::chrono::milliseconds duration);
// True when the harness of tools/test provides the named service environment
// ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER").
bool hasService(const char* environmentVariable);
// The folder of the test fixtures kept in the repository (tests/fixtures).
QString fixtures();
// Replaces the file at `path` (its folder created as needed) with `bytes`; true when written.
bool writeFile(const QString& path, const QByteArray& bytes);
}  // namespace TestEnvironment
