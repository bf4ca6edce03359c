#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

// The requests other X11 clients make of this process's selections (CLIPBOARD and PRIMARY), as
// Qt's own connection receives them: QClipboard answers them but does not say who asked. Each
// names its requestor window; windows of one client share the bits above the server's
// resource mask, so the client a request came from can be compared with the one that has the
// keyboard focus. Only requests for contents are passed on, not the protocol's own targets
// (TARGETS, TIMESTAMP, MULTIPLE...). Main thread, xcb platform only.
namespace X11SelectionRequests {
enum class Selection { clipboard, primary };
struct Request {
    Selection selection;
    quint32 requestor = 0;
    quint32 requestorClient = 0;
    quint32 target = 0;
};
// Whether Qt runs on xcb here, so that requests can be seen.
bool available();
// `observer` hears each request, before Qt answers it. One observer per selection.
void watch(Selection selection, std::function<void(const Request&)> observer);
// `asked` hears each request for the list of types a selection offers (TARGETS), and `gone` the
// destruction of the window that asked it, once. GNOME's compositor asks once per new owner,
// and destroys that window only after it has asked for the contents for itself and for the
// GNOME Shell extensions that read every clipboard. One pair per selection.
void watchTypeRequests(Selection selection, std::function<void(const Request&)> asked,
                       std::function<void(const Request&)> gone);
// Waits for the X server's answer to a request on Qt's connection: every request of another
// client the server passed on before has then reached this process.
void sync();
// The client whose window has the keyboard focus, when that window (or one of its parents)
// belongs to an application (names a WM_CLASS); none when no application's window has it.
std::optional<quint32> focusedClient();
// The client of GNOME's compositor where it is Xwayland's window manager (its check window,
// _NET_SUPPORTING_WM_CHECK, names mutter's version): the Wayland windows read the clipboard
// through it, and it keeps a copy of every new clipboard, read as the owner changes. None
// under any other window manager.
std::optional<quint32> clipboardKeepingCompositorClient();
}  // namespace X11SelectionRequests
