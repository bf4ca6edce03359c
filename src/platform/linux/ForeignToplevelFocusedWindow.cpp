#include "platform/linux/ForeignToplevelFocusedWindow.h"

#include "platform/linux/WaylandConnection.h"

#include <cstring>

#include <wayland-client.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

namespace {
// An app id longer than this is no app id a terminal table could hold.
constexpr size_t kLongestAppId = 255;
constexpr quint32 kActivated = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;

ForeignToplevelFocusedWindow* self(void* data) { return static_cast<ForeignToplevelFocusedWindow*>(data); }
}  // namespace

bool ForeignToplevelFocusedWindow::isOffered(const WaylandConnection& connection) {
    return connection.isAlive() && connection.offers(zwlr_foreign_toplevel_manager_v1_interface.name);
}

ForeignToplevelFocusedWindow::ForeignToplevelFocusedWindow(WaylandConnection& connection) : m_connection(connection) {
    QObject::connect(&connection, &WaylandConnection::lost, &m_connectionWatch, [this] { releaseObjects(); });
    QObject::connect(&connection, &WaylandConnection::reconnected, &m_connectionWatch, [this] { bindManager(); });
    bindManager();
}

ForeignToplevelFocusedWindow::~ForeignToplevelFocusedWindow() {
    if (!m_connection.isAlive()) return;  // released when it was lost
    releaseObjects();
    m_connection.flush();
}

void ForeignToplevelFocusedWindow::bindManager() {
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {&handleToplevel, &handleFinished};
    m_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        m_connection.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (m_manager == nullptr) return;
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &listener, this);
    // The windows that exist already are announced now, before the first question.
    m_connection.roundtrip();
}

// The objects of a broken connection are freed locally; nothing reaches the compositor.
void ForeignToplevelFocusedWindow::releaseObjects() {
    for (const auto& [handle, toplevel] : m_toplevels) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    m_toplevels.clear();
    if (m_manager) {
        zwlr_foreign_toplevel_manager_v1_stop(m_manager);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_manager));
    }
    m_manager = nullptr;
}

void ForeignToplevelFocusedWindow::handleToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                                  zwlr_foreign_toplevel_handle_v1* handle) {
    // Each window's properties arrive one event at a time and count from its "done" event on.
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        [](void* data, zwlr_foreign_toplevel_handle_v1*, const char*) {},  // title
        [](void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
            const size_t length = strnlen(appId, kLongestAppId + 1);
            self(data)->m_toplevels[handle].pendingAppId =
                length > kLongestAppId ? QString() : QString::fromUtf8(appId, qsizetype(length));
        },
        [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_enter
        [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_leave
        [](void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
            bool activated = false;
            // A well-formed array holds whole 32-bit values; a trailing fragment is ignored.
            const size_t count = states->size / sizeof(quint32);
            const auto* values = static_cast<const quint32*>(states->data);
            for (size_t i = 0; i < count; ++i) activated = activated || values[i] == kActivated;
            self(data)->m_toplevels[handle].pendingActivated = activated;
        },
        [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {  // done
            Toplevel& toplevel = self(data)->m_toplevels[handle];
            toplevel.appId = toplevel.pendingAppId;
            toplevel.activated = toplevel.pendingActivated;
        },
        [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {  // closed
            self(data)->m_toplevels.erase(handle);
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        },
        [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},  // parent
    };
    self(data)->m_toplevels[handle] = Toplevel{};
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, data);
}

void ForeignToplevelFocusedWindow::handleFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    self(data)->m_toplevels.clear();
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    self(data)->m_manager = nullptr;
}

std::optional<WindowClass> ForeignToplevelFocusedWindow::windowClass() {
    if (!m_connection.isAlive()) return std::nullopt;
    // Events that arrived since the loop last ran are taken in first.
    m_connection.roundtrip();
    for (const auto& [handle, toplevel] : m_toplevels) {
        if (toplevel.activated && !toplevel.appId.isEmpty()) return WindowClass{toplevel.appId, toplevel.appId};
    }
    return std::nullopt;
}
