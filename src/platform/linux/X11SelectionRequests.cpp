#include "platform/linux/X11SelectionRequests.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

#include "platform/linux/XcbReply.h"

namespace {
template <typename T>
using Reply = XcbReply<T>;

xcb_connection_t* qtConnection() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

class RequestFilter : public QAbstractNativeEventFilter {
public:
    explicit RequestFilter(xcb_connection_t* c) : m_connection(c) {
        m_clipboard = intern(c, "CLIPBOARD");
        for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                 "INSERT_PROPERTY"})
            m_protocolTargets[m_protocolCount++] = intern(c, name);
        m_clientMask = ~xcb_get_setup(c)->resource_id_mask;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        for (int i = 0; i < m_protocolCount; ++i)
            if (request->target == m_protocolTargets[i]) return false;
        X11SelectionRequests::Request seen;
        if (request->selection == m_clipboard) seen.selection = X11SelectionRequests::Selection::clipboard;
        else if (request->selection == XCB_ATOM_PRIMARY) seen.selection = X11SelectionRequests::Selection::primary;
        else return false;
        seen.requestor = request->requestor;
        seen.requestorClient = request->requestor & m_clientMask;
        seen.target = request->target;
        const auto& observer = seen.selection == X11SelectionRequests::Selection::clipboard ? clipboardObserver
                                                                                            : primaryObserver;
        if (observer) observer(seen);
        return false;  // Qt answers it
    }

    quint32 clientMask() const { return m_clientMask; }
    xcb_connection_t* connection() const { return m_connection; }

    std::function<void(const X11SelectionRequests::Request&)> clipboardObserver;
    std::function<void(const X11SelectionRequests::Request&)> primaryObserver;

private:
    xcb_connection_t* m_connection;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_protocolTargets[8] = {};
    int m_protocolCount = 0;
    quint32 m_clientMask = 0;
};

RequestFilter* filter() {
    static RequestFilter* installed = [] () -> RequestFilter* {
        xcb_connection_t* c = qtConnection();
        if (c == nullptr) return nullptr;
        auto* made = new RequestFilter(c);  // lives as long as the application
        QCoreApplication::instance()->installNativeEventFilter(made);
        return made;
    }();
    return installed;
}

bool hasClass(xcb_connection_t* c, xcb_window_t window) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    return reply && reply->type == XCB_ATOM_STRING && xcb_get_property_value_length(reply.get()) > 0;
}
}  // namespace

namespace X11SelectionRequests {

bool available() { return filter() != nullptr; }

void watch(Selection selection, std::function<void(const Request&)> observer) {
    RequestFilter* installed = filter();
    if (installed == nullptr) return;
    (selection == Selection::clipboard ? installed->clipboardObserver : installed->primaryObserver) = std::move(observer);
}

void sync() {
    RequestFilter* installed = filter();
    if (installed == nullptr) return;
    xcb_connection_t* c = installed->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<quint32> focusedClient() {
    RequestFilter* installed = filter();
    if (installed == nullptr) return std::nullopt;
    xcb_connection_t* c = installed->connection();
    const Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // None and PointerRoot name no window.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return std::nullopt;
    // A compositor's own stand-in window (GNOME's while a Wayland window has the focus) is no
    // application's: the keystroke then goes elsewhere.
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 8 && window != XCB_NONE; ++depth) {
        if (hasClass(c, window)) return quint32(focus->focus) & installed->clientMask();
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || tree->parent == tree->root) break;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<quint32> clipboardKeepingCompositorClient() {
    RequestFilter* installed = filter();
    if (installed == nullptr) return std::nullopt;
    xcb_connection_t* c = installed->connection();
    static const xcb_atom_t check = intern(c, "_NET_SUPPORTING_WM_CHECK");
    static const xcb_atom_t mutterVersion = intern(c, "_MUTTER_VERSION");
    const auto checkWindowOf = [&](xcb_window_t window) -> xcb_window_t {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return XCB_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    };
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen == nullptr) return std::nullopt;
    const xcb_window_t window = checkWindowOf(screen->root);
    // The window names itself too while its manager runs: a stale one left behind does not.
    if (window == XCB_NONE || checkWindowOf(window) != window) return std::nullopt;
    const Reply<xcb_get_property_reply_t> version(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, mutterVersion, XCB_ATOM_ANY, 0, 16), nullptr));
    if (!version || version->type == XCB_NONE) return std::nullopt;
    return quint32(window) & installed->clientMask();
}

}  // namespace X11SelectionRequests
