#pragma once

#include <QProcess>

// A real window manager (openbox) on the test's own X server: it frames every window with a
// title bar and borders, as a desktop does, publishes the frame's extents, the free area and
// the EWMH state of each window, and honours minimizing and workspaces. Stopped when destroyed.
class OpenboxWindowManager {
public:
    OpenboxWindowManager();
    ~OpenboxWindowManager();
    OpenboxWindowManager(const OpenboxWindowManager&) = delete;
    OpenboxWindowManager& operator=(const OpenboxWindowManager&) = delete;

    // Whether it has taken over the screen and frames the windows shown from now on. It names
    // itself on the root window early in its start-up, and may leave a window shown before
    // its start-up ends unmapped for good: a probe window is shown, again after a while, until
    // it comes framed.
    bool waitUntilManaging();

private:
    QProcess m_process;
};
