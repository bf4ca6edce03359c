#pragma once

#include "platform/FocusedWindow.h"

#include <QObject>
#include <QString>
#include <map>

class WaylandConnection;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

// The focused window on a Wayland compositor that lists its windows to clients (the wlroots
// foreign-toplevel protocol): the window the compositor marks as activated, named by its
// app id. The list is kept up to date from the compositor's events as they arrive, and made
// anew when the connection is.
class ForeignToplevelFocusedWindow final : public FocusedWindow {
public:
    static bool isOffered(const WaylandConnection& connection);
    explicit ForeignToplevelFocusedWindow(WaylandConnection& connection);
    ~ForeignToplevelFocusedWindow() override;

    std::optional<WindowClass> windowClass() override;

private:
    struct Toplevel {
        QString appId, pendingAppId;
        bool activated = false, pendingActivated = false;
    };

    static void handleToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle);
    static void handleFinished(void* data, zwlr_foreign_toplevel_manager_v1*);
    void bindManager();
    void releaseObjects();

    WaylandConnection& m_connection;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> m_toplevels;
    QObject m_connectionWatch;  // ends the watch on the connection with this object
};
