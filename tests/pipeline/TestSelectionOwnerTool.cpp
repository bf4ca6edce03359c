// vellicor-test-selection-owner: another X11 client that owns a selection of the display named
// by DISPLAY, for the clipboard tests:
//   --selection clipboard|primary  which one (default clipboard)
//   --types A,B,...                the targets it offers besides TARGETS (default UTF8_STRING)
//   --stall TYPE                   takes every request for TYPE and never answers it
//   --size BYTES                   answers each target with BYTES bytes of its own
//                                  (SelectionOwnerBytes.h), in parts (INCR) beyond 64 KiB
//   --pause-ms MS                  waits this long before each part, as a busy owner does
// Each target is otherwise answered with the bytes "TYPE data". It prints "owned" once it owns
// the selection, "read TYPE" for each request (TARGETS too), "lost" when another client took
// the selection, and stays until standard input ends.
#include "SelectionOwnerBytes.h"

#include <chrono>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
// Interns the name, creating the atom if needed (only_if_exists 0), and blocks on the reply;
// without a reply it gives XCB_NONE.
xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// Flushes after each line, so a test reading the pipe sees it at once.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A value sent in parts (INCR): the next part goes once the requestor deleted the last one.
struct Transfer {
    // The window whose property carries the parts.
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    // The target atom, which doubles as the property type of every part.
    xcb_atom_t type = XCB_NONE;
    // The whole value; sent counts how much of it is already written.
    std::string bytes;
    size_t sent = 0;
    bool done = false;  // the closing empty part went
};
// Values up to this size go in one property, and larger ones go in parts of this size. For
// example, 150000 bytes go as 65536, 65536 and 18928 bytes, followed by an empty part.
constexpr size_t kPart = 64 * 1024;

// Splits on commas and keeps empty names: "A,B" gives A and B, "" gives one empty name, and "A,"
// gives A and an empty name.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(list.substr(start, comma - start));
    parts.push_back(list.substr(start));
    return parts;
}
}  // namespace

int main(int argc, char** argv) {
    std::string selectionName = "CLIPBOARD", stall;
    std::vector<std::string> types{"UTF8_STRING"};
    // -1 means no --size, so offered targets answer with "TYPE data"; a value that atoll cannot
    // read gives 0, which means an empty value.
    long long size = -1;
    int pauseMs = 0;
    // Options are read in pairs, so a last option without a value is ignored, and an unknown
    // option is skipped together with its value; any --selection other than "primary" means
    // CLIPBOARD.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--selection") selectionName = value == "primary" ? "PRIMARY" : "CLIPBOARD";
        else if (option == "--types") types = split(value);
        else if (option == "--stall") stall = value;
        else if (option == "--size") size = std::atoll(value.c_str());
        else if (option == "--pause-ms") pauseMs = std::atoi(value.c_str());
    }
    std::vector<Transfer> transfers;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        say("error no X server");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to the screen that the DISPLAY name chose.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t window = xcb_generate_id(c);
    // PropertyChange on this window lets the zero-length append below return a server timestamp.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t selection = intern(c, selectionName), targetsAtom = intern(c, "TARGETS"), incr = intern(c, "INCR");
    std::map<xcb_atom_t, std::string> offered;
    std::vector<xcb_atom_t> list{targetsAtom};
    for (const std::string& type : types) {
        offered[intern(c, type)] = type;
        list.push_back(intern(c, type));
    }

    // The selection is taken at a time the server gave us, as the selection rules ask.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    // The append changes nothing, but the server still reports a PropertyNotify that carries its
    // time.
    xcb_flush(c);
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    // Drops every other event until the first PropertyNotify; if the connection fails first, now
    // stays XCB_CURRENT_TIME.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // Masking with 0x7f clears the bit that marks events sent by another client, so those
        // match too.
        const bool stamp = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (stamp) now = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (stamp) break;
    }
    // Taking a selection gives no reply, so the owner is queried to learn whether it worked.
    xcb_set_selection_owner(c, window, selection, now);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns) {
        say("error not the owner");
        return 1;
    }
    say("owned");

    for (;;) {
        // Waits on both the X connection and standard input. Input is read and discarded, and an
        // end or an error there ends the loop, so the program exits with 0.
        pollfd descriptors[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(descriptors, 2, -1) < 0) continue;
        if (descriptors[1].revents) {
            char buffer[256];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
        // Handles every event that can be read now, not just one per wake-up.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t kind = event->response_type & 0x7f;
            // Only reports the loss; the program keeps running until standard input ends.
            if (kind == XCB_SELECTION_CLEAR) say("lost");
            if (kind == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                for (Transfer& transfer : transfers) {
                    // Only the requestor deleting the property moves a transfer on; the change
                    // notices caused by our own writes are skipped.
                    if (transfer.done || notify->state != XCB_PROPERTY_DELETE || notify->window != transfer.requestor ||
                        notify->atom != transfer.property)
                        continue;
                    // The pause comes before every part, including the first, which follows the
                    // deletion of the INCR announcement.
                    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                    // Once sent reaches the full size, length is 0 and the empty closing part goes
                    // out: for 150000 bytes, this is the fourth deletion.
                    const size_t length = std::min(kPart, transfer.bytes.size() - transfer.sent);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                                        uint32_t(length), transfer.bytes.data() + transfer.sent);
                    transfer.sent += length;
                    transfer.done = length == 0;
                    xcb_flush(c);
                }
                // Drops the transfers whose closing part has been sent (C++20 erase_if).
                std::erase_if(transfers, [](const Transfer& transfer) { return transfer.done; });
            }
            if (kind == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                // Another round trip, to learn the target's name for the "read" line and the stall
                // check; without a reply the name is empty.
                xcb_get_atom_name_reply_t* name =
                    xcb_get_atom_name_reply(c, xcb_get_atom_name(c, request->target), nullptr);
                const std::string target =
                    name ? std::string(xcb_get_atom_name_name(name), size_t(xcb_get_atom_name_name_length(name))) : "";
                std::free(name);
                say("read " + target);
                // A stalled target gets no SelectionNotify at all, so the requestor is left
                // waiting.
                if (target == stall) {
                    std::free(event);
                    continue;
                }
                // A requestor that names no property is answered in a property named after the
                // target.
                const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
                // The reply is built up front; the branches below only write the property, or
                // refuse by setting the property to None.
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = property;
                // TARGETS is sent as 32-bit atoms: TARGETS first, then the types in the order
                // given with --types.
                if (request->target == targetsAtom) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                        uint32_t(list.size()), list.data());
                } else if (offered.count(request->target) && size >= 0) {
                    Transfer transfer{request->requestor, property, request->target,
                                      SelectionOwnerBytes::of(target, size_t(size)), 0, false};
                    // A value of exactly kPart bytes still goes in one property.
                    if (transfer.bytes.size() <= kPart) {
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                            uint32_t(transfer.bytes.size()), transfer.bytes.data());
                    } else {
                        // The requestor's deletions of each part tell when to send the next.
                        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        // Selects PropertyChange on the requestor's window so that this client
                        // receives its deletions; the mask set here is this client's own.
                        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &mask);
                        // The INCR property announces the total size, cut to 32 bits.
                        const uint32_t announced = uint32_t(transfer.bytes.size());
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1,
                                            &announced);
                        transfers.push_back(std::move(transfer));
                    }
                } else if (offered.count(request->target)) {
                    // For example, UTF8_STRING is answered with "UTF8_STRING data".
                    const std::string data = target + " data";
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                        uint32_t(data.size()), data.data());
                } else {
                    // A target that was not offered is refused.
                    notify.property = XCB_NONE;
                }
                // With an empty event mask, the reply goes to the client that created the
                // requestor window.
                xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
                xcb_flush(c);
            }
            std::free(event);
        }
        // Exits with 2 once the connection to the server breaks.
        if (xcb_connection_has_error(c)) return 2;
    }
    // Reached only after standard input ends.
    xcb_disconnect(c);
    return 0;
}
