/*
 * Observes the selection requests other X11 clients send to this process, on Qt's own xcb
 * connection, and leaves answering them to Qt. The first call to filter() lazily creates one
 * RequestFilter and installs it as a native event filter; observers registered through watch and
 * watchTypeRequests are later called from inside that filter. Requests for TARGETS go to separate
 * types observers, and the asking window is then watched, so a "gone" callback can follow when it
 * is destroyed. Other protocol targets are ignored. Further helpers use the same connection for a
 * round trip, for finding the focused client, and for detecting a compositor's supporting window.
 */
#include "platform/linux/X11SelectionRequests.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/linux/XcbReply.h"

namespace {
template <typename T>
using Reply = XcbReply<T>;

// Returns null outside a QGuiApplication or on a platform other than xcb. That makes every public
// function below a no-op, or makes it return nullopt.
xcb_connection_t* qtConnection() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Each call blocks on a round trip to the server. A failed reply gives XCB_NONE, which then
// matches no real target.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

class RequestFilter : public QAbstractNativeEventFilter {
public:
    explicit RequestFilter(xcb_connection_t* c) : m_connection(c) {
        m_clipboard = intern(c, "CLIPBOARD");
        m_targets = intern(c, "TARGETS");
        // Seven names fill m_protocolTargets, which has room for eight. Adding more than one name
        // would overflow it.
        for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                 "INSERT_PROPERTY"})
            m_protocolTargets[m_protocolCount++] = intern(c, name);
        // resource_id_mask covers the bits a client varies between its own IDs, so the complement
        // keeps the client's base. For example, mask 0x001FFFFF gives 0xFFE00000, and window
        // 0x03A00005 maps to client 0x03A00000.
        m_clientMask = ~xcb_get_setup(c)->resource_id_mask;
    }

    // Returns false on every path, so Qt still handles every event itself, including answering the
    // requests.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The 0x7f mask strips the sent-event bit. Destroy events arrive only for windows whose
        // structure events were asked for in noteTypesAsked.
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
            noteDestroyed(static_cast<const xcb_destroy_notify_event_t*>(message)->window);
            return false;
        }
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        X11SelectionRequests::Request seen;
        if (request->selection == m_clipboard) seen.selection = X11SelectionRequests::Selection::clipboard;
        else if (request->selection == XCB_ATOM_PRIMARY) seen.selection = X11SelectionRequests::Selection::primary;
        else return false;
        seen.requestor = request->requestor;
        seen.requestorClient = request->requestor & m_clientMask;
        seen.target = request->target;
        const bool clipboard = seen.selection == X11SelectionRequests::Selection::clipboard;
        // TARGETS asks which types exist, not for contents, so it goes to the types observer and
        // never to the plain observer.
        if (request->target == m_targets) {
            noteTypesAsked(seen, clipboard ? clipboardTypesObserver : primaryTypesObserver);
            return false;
        }
        // The remaining protocol targets carry no contents, so no observer hears them.
        for (int i = 0; i < m_protocolCount; ++i)
            if (request->target == m_protocolTargets[i]) return false;
        const auto& observer = clipboard ? clipboardObserver : primaryObserver;
        if (observer) observer(seen);
        return false;  // Qt answers it
    }

    quint32 clientMask() const { return m_clientMask; }
    xcb_connection_t* connection() const { return m_connection; }

    // Empty functions are skipped. Each is called synchronously during event filtering, on the
    // thread that runs Qt's event loop.
    std::function<void(const X11SelectionRequests::Request&)> clipboardObserver;
    std::function<void(const X11SelectionRequests::Request&)> primaryObserver;
    struct TypesObserver {
        std::function<void(const X11SelectionRequests::Request&)> asked;
        std::function<void(const X11SelectionRequests::Request&)> gone;
    };
    TypesObserver clipboardTypesObserver;
    TypesObserver primaryTypesObserver;

private:
    // At most this many windows that asked for types are watched for their end; a window its
    // client keeps for every request never ends while that client runs.
    static constexpr size_t kMostWatchedAsks = 64;

    // Does nothing unless an asked observer is set. In that case no window is watched, and gone is
    // never reported.
    void noteTypesAsked(const X11SelectionRequests::Request& seen, const TypesObserver& observer) {
        if (!observer.asked) return;
        // Its end is heard through the structure events of the window. Added to the events this
        // connection already asks of it (Qt watches a requestor's properties while it sends in
        // parts), and asked before Qt answers, so before the window can go.
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, seen.requestor), nullptr));
        if (!attributes) return;  // already gone
        const uint32_t events = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Uses a checked request whose error is discarded, so a window destroyed in the meantime
        // causes no error reply to be handled.
        xcb_discard_reply(m_connection,
                          xcb_change_window_attributes_checked(m_connection, seen.requestor, XCB_CW_EVENT_MASK, &events)
                              .sequence);
        // A window that asks again keeps a single entry, moved to the newest end.
        std::erase_if(m_watchedAsks, [&](const X11SelectionRequests::Request& ask) { return ask.requestor == seen.requestor; });
        // With 64 windows watched, the oldest is dropped, and its end will never be reported.
        if (m_watchedAsks.size() >= kMostWatchedAsks) m_watchedAsks.erase(m_watchedAsks.begin());
        m_watchedAsks.push_back(seen);
        // Called only after the watch is in place, so a gone for this window cannot go unheard.
        observer.asked(seen);
    }

    void noteDestroyed(xcb_window_t window) {
        const auto ask = std::find_if(m_watchedAsks.begin(), m_watchedAsks.end(),
                                      [&](const X11SelectionRequests::Request& watched) { return watched.requestor == window; });
        if (ask == m_watchedAsks.end()) return;
        // Copied before the erase, because erasing invalidates the iterator. The list is already
        // updated when the observer runs.
        const X11SelectionRequests::Request gone = *ask;
        m_watchedAsks.erase(ask);
        const TypesObserver& observer =
            gone.selection == X11SelectionRequests::Selection::clipboard ? clipboardTypesObserver : primaryTypesObserver;
        if (observer.gone) observer.gone(gone);
    }

    std::vector<X11SelectionRequests::Request> m_watchedAsks;  // oldest first
    xcb_connection_t* m_connection;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_protocolTargets[8] = {};
    int m_protocolCount = 0;
    quint32 m_clientMask = 0;
};

// The result, null included, is computed once. If the first call finds no xcb connection, the
// filter stays absent for the whole run.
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

// Counts a window as having a class only if WM_CLASS is a non-empty STRING. At most 64 four-byte
// units are fetched.
bool hasClass(xcb_connection_t* c, xcb_window_t window) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    return reply && reply->type == XCB_ATOM_STRING && xcb_get_property_value_length(reply.get()) > 0;
}
}  // namespace

namespace X11SelectionRequests {

bool available() { return filter() != nullptr; }

// Replaces any earlier observer for that selection. Passing an empty function stops the reports.
void watch(Selection selection, std::function<void(const Request&)> observer) {
    RequestFilter* installed = filter();
    if (installed == nullptr) return;
    (selection == Selection::clipboard ? installed->clipboardObserver : installed->primaryObserver) = std::move(observer);
}

// Both callbacks are replaced together, so setting a new asked observer also resets the gone
// observer.
void watchTypeRequests(Selection selection, std::function<void(const Request&)> asked,
                       std::function<void(const Request&)> gone) {
    RequestFilter* installed = filter();
    if (installed == nullptr) return;
    auto& observer = selection == Selection::clipboard ? installed->clipboardTypesObserver : installed->primaryTypesObserver;
    observer = {std::move(asked), std::move(gone)};
}

// Blocks until the server replies. By then the server has processed every request sent earlier on
// Qt's connection; the reply itself is discarded.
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
    // Climbs at most 8 levels and stops at a top-level window, whose parent is the root, or on a
    // failed query. Even when an ancestor carries the class, the result is the focused window's
    // own client.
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
    // Interned once, on the first call, through the connection of that moment.
    static const xcb_atom_t check = intern(c, "_NET_SUPPORTING_WM_CHECK");
    static const xcb_atom_t mutterVersion = intern(c, "_MUTTER_VERSION");
    const auto checkWindowOf = [&](xcb_window_t window) -> xcb_window_t {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        // Expects exactly one 32-bit window ID. Anything else means no supporting window.
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return XCB_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    };
    // Only the first screen's root is checked.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen == nullptr) return std::nullopt;
    const xcb_window_t window = checkWindowOf(screen->root);
    // The window names itself too while its manager runs: a stale one left behind does not.
    if (window == XCB_NONE || checkWindowOf(window) != window) return std::nullopt;
    const Reply<xcb_get_property_reply_t> version(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, mutterVersion, XCB_ATOM_ANY, 0, 16), nullptr));
    // Type XCB_NONE means the property is absent, so this supporting window does not count.
    if (!version || version->type == XCB_NONE) return std::nullopt;
    return quint32(window) & installed->clientMask();
}

}  // namespace X11SelectionRequests
