/*
 * Decides from environment variables whether the desktop session is X11, and opens a new Xlib
 * connection only in that case. A set WAYLAND_DISPLAY, or an XDG_SESSION_TYPE of wayland in any
 * letter case, rules the session out.
 */
#include "platform/linux/X11Session.h"

#include <QString>

#include <X11/Xlib.h>

bool X11Session::isX11Session() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) != 0;
}

Display* X11Session::openDisplay() {
    if (!isX11Session()) return nullptr;
    return XOpenDisplay(nullptr);
}
