#include "platform/DisplayConnection.h"

#include <QByteArray>
#include <QtGlobal>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>

std::optional<QString> DisplayConnection::problem() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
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
