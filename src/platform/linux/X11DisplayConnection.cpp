#include "platform/DisplayConnection.h"

#include "platform/linux/WaylandConnection.h"

#include <wayland-client.h>

#include <QByteArray>
#include <QtGlobal>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>

// Why the windows of a Wayland session run through Xwayland: the application sets the
// clipboard while another application has the focus (to paste, and to put the user's contents
// back). A Wayland client may do that only through the compositor's clipboard control, which
// GNOME does not offer; an X11 client of Xwayland always may, and the compositor hands its
// clipboard on to the Wayland applications. Where the compositor has clipboard control, the
// clipboard goes through it whatever the windows run on.
void DisplayConnection::chooseWindowSystem() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !WaylandConnection::isWaylandSession()) return;
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland" : "xcb");
}

std::optional<QString> DisplayConnection::problem() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("wayland")) {
        // Qt's Wayland platform, too, ends the process when it finds no compositor.
        if (wl_display* display = wl_display_connect(nullptr)) {
            wl_display_disconnect(display);
            return std::nullopt;
        }
        return QStringLiteral("cannot connect to the Wayland display %1; The Vellicor needs a graphical session")
            .arg(qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0")));
    }
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no X display: DISPLAY is not set; The Vellicor needs a graphical X11 session");
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
        return QStringLiteral("cannot connect to the X display %1; The Vellicor needs a graphical X11 session")
            .arg(QString::fromLocal8Bit(display));
    XCloseDisplay(connection);
    return std::nullopt;
}
