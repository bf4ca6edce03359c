// The choice of backend for the roles that differ between X11 and Wayland sessions, made
// once, when each role is first used. An X11 session keeps its X11 backends whatever else
// is installed. On Wayland each role takes the compositor's own protocol where it offers one
// (the wlroots family, KWin for the clipboard) and the desktop portal or the toolkit
// otherwise, because those work on every Wayland desktop but ask more of the user.
#include "platform/FocusedWindow.h"
#include "platform/GlobalHotkeys.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/ForeignToplevelFocusedWindow.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "platform/linux/WaylandVirtualKeyboard.h"

namespace {
// A session that names no window to the application: every paste uses Ctrl+V, the rule
// for "no window has the focus".
class UnknownFocusedWindow final : public FocusedWindow {
public:
    std::optional<WindowClass> windowClass() override { return std::nullopt; }
};

WaylandConnection* wayland() {
    return WaylandConnection::isWaylandSession() ? WaylandConnection::shared() : nullptr;
}
}  // namespace

std::unique_ptr<GlobalHotkeys> GlobalHotkeys::create() {
    if (WaylandConnection::isWaylandSession()) return createDesktopGlobalHotkeys();
    return createX11GlobalHotkeys();
}

KeySynthesizer* createPlatformKeySynthesizer() {
    if (!WaylandConnection::isWaylandSession()) return createXTestKeySynthesizer();
    if (WaylandConnection* connection = wayland(); connection && WaylandVirtualKeyboard::isOffered(*connection))
        return createVirtualKeyboardKeySynthesizer(*connection);
    return createPortalKeySynthesizer();
}

FocusedWindow* createPlatformFocusedWindow() {
    if (!WaylandConnection::isWaylandSession()) return createX11FocusedWindow();
    if (WaylandConnection* connection = wayland(); connection && ForeignToplevelFocusedWindow::isOffered(*connection))
        return new ForeignToplevelFocusedWindow(*connection);
    return new UnknownFocusedWindow();
}

// Without the compositor's clipboard control, the toolkit's clipboard: through Xwayland's
// selection bridge when the windows run there, which sets the clipboard whoever has the focus.
Pasteboard* createPlatformGeneralPasteboard() {
    using Selection = DataControlPasteboard::Selection;
    if (WaylandConnection* connection = wayland(); connection && DataControlPasteboard::isOffered(*connection, Selection::clipboard))
        return new DataControlPasteboard(*connection, Selection::clipboard);
    return createQtPasteboard(false);
}

Pasteboard* createPlatformPrimarySelection() {
    using Selection = DataControlPasteboard::Selection;
    if (WaylandConnection* connection = wayland(); connection && DataControlPasteboard::isOffered(*connection, Selection::primary))
        return new DataControlPasteboard(*connection, Selection::primary);
    return createQtPasteboard(true);
}
