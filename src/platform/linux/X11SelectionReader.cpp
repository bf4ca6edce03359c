#include "platform/linux/X11SelectionReader.h"

#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include <poll.h>
#include <xcb/xcb.h>

#include "platform/linux/XcbReply.h"

namespace {
template <typename T>
using Reply = XcbReply<T>;

// The list of types is read up to this many; the owner decides how long it is.
constexpr uint32_t kMostTargets = 1024;
// No MIME type is longer.
constexpr int kLongestTypeName = 255;

// Names of the X11 protocol's own targets and Qt's aliases, none of them contents to keep.
bool isContentsType(const QByteArray& name) {
    static const QSet<QByteArray> kAliases{"application/x-qt-image", "text/x-moz-url"};
    return name.contains('/') && !kAliases.contains(name);
}
}  // namespace

struct X11SelectionReader::Connection {
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, incr = XCB_NONE, utf8 = XCB_NONE, text = XCB_NONE,
               property = XCB_NONE;
};

struct X11SelectionReader::Target {
    QString name;
    xcb_atom_t atom = XCB_NONE;
    bool latin1 = false;  // STRING and TEXT: Latin-1, given out in UTF-8
};

namespace {
using Connection = X11SelectionReader::Connection;

// What a property of our window holds: its type, its format and its bytes.
struct Property {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    QByteArray bytes;
    bool tooLarge = false;
};

// The next event `matches` accepts, or none once the deadline passed or the connection broke.
Reply<xcb_generic_event_t> waitForEvent(xcb_connection_t* c, const QDeadlineTimer& deadline,
                                        const std::function<bool(const xcb_generic_event_t*)>& matches) {
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            Reply<xcb_generic_event_t> owned(event);
            if (matches(event)) return owned;
        }
        if (xcb_connection_has_error(c)) return nullptr;
        const qint64 left = deadline.remainingTime();
        if (left == 0) return nullptr;
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&descriptor, 1, int(left)) < 0 && errno != EINTR) return nullptr;
    }
}

// The property the owner wrote into, read whole unless its size does not `fit`.
std::optional<Property> readProperty(const Connection& d, const std::function<bool(qint64)>& fits) {
    Reply<xcb_get_property_reply_t> size(xcb_get_property_reply(
        d.c, xcb_get_property(d.c, 0, d.window, d.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!size) return std::nullopt;
    Property property{size->type, size->format, {}, false};
    if (!fits(qint64(size->bytes_after))) {
        property.tooLarge = true;
        return property;
    }
    Reply<xcb_get_property_reply_t> value(
        xcb_get_property_reply(d.c,
                               xcb_get_property(d.c, 0, d.window, d.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                (size->bytes_after + 3) / 4),
                               nullptr));
    if (!value) return std::nullopt;
    const int length = xcb_get_property_value_length(value.get());
    if (qint64(length) > qint64(size->bytes_after)) return std::nullopt;  // it changed under us
    property.type = value->type;
    property.format = value->format;
    property.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(value.get())), length);
    return property;
}

enum class Answer { given, refused, none };

// Asks the owner of `selection` for `target` and waits, while the owner is not silent for
// longer than the budget allows, for its answer.
Answer convert(const Connection& d, xcb_atom_t selection, xcb_atom_t target, PasteboardReadBudget& budget) {
    // An answer to an earlier request, come too late, is no answer to this one.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(d.c)) std::free(stale);
    xcb_delete_property(d.c, d.window, d.property);
    xcb_convert_selection(d.c, d.window, selection, target, d.property, XCB_CURRENT_TIME);
    xcb_flush(d.c);
    const Reply<xcb_generic_event_t> event = waitForEvent(d.c, budget.deadline(), [&](const xcb_generic_event_t* candidate) {
        if ((candidate->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(candidate);
        return notify->requestor == d.window && notify->selection == selection && notify->target == target;
    });
    if (!event) return Answer::none;
    budget.heard();
    return reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property == XCB_NONE ? Answer::refused
                                                                                                   : Answer::given;
}

// A value the owner writes in parts (INCR), each once we deleted the one before, until an
// empty one; it announced at least `announced` bytes. Each part renews the wait for the next.
std::optional<QByteArray> readInParts(const Connection& d, quint32 announced, PasteboardReadBudget& budget) {
    if (!budget.mayHold(qint64(announced))) {
        budget.markExhausted();
        return std::nullopt;
    }
    xcb_delete_property(d.c, d.window, d.property);  // asks for the first part
    xcb_flush(d.c);
    ArrivingValue value(budget);
    for (;;) {
        const Reply<xcb_generic_event_t> event = waitForEvent(d.c, budget.deadline(), [&](const xcb_generic_event_t* candidate) {
            if ((candidate->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(candidate);
            return notify->window == d.window && notify->atom == d.property && notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event) {
            budget.markStalled();
            return std::nullopt;
        }
        budget.heard();
        // No part is larger than the whole budget; the value checks each against what is left.
        const std::optional<Property> part =
            readProperty(d, [](qint64 size) { return size <= PasteboardReadBudget::kMostBytes; });
        xcb_delete_property(d.c, d.window, d.property);  // asks for the next one
        xcb_flush(d.c);
        if (!part) return std::nullopt;
        if (part->tooLarge) {
            budget.markExhausted();
            return std::nullopt;
        }
        if (part->bytes.isEmpty()) return value.finish();
        if (part->format != 8) return std::nullopt;
        if (!value.append(part->bytes.constData(), part->bytes.size())) return std::nullopt;
    }
}
}  // namespace

std::unique_ptr<X11SelectionReader> X11SelectionReader::open() {
    auto d = std::make_unique<Connection>();
    int screenNumber = 0;
    d->c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(d->c)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d->c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    d->window = xcb_generate_id(d->c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(d->c, XCB_COPY_FROM_PARENT, d->window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const char* const names[] = {"CLIPBOARD", "TARGETS", "INCR", "UTF8_STRING", "TEXT", "_VELLICOR_SELECTION"};
    xcb_atom_t* const atoms[] = {&d->clipboard, &d->targets, &d->incr, &d->utf8, &d->text, &d->property};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(d->c, 0, uint16_t(std::strlen(names[i])), names[i]);
    for (size_t i = 0; i < std::size(names); ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(d->c, cookies[i], nullptr));
        if (!reply) return nullptr;
        *atoms[i] = reply->atom;
    }
    return std::unique_ptr<X11SelectionReader>(new X11SelectionReader(std::move(d)));
}

X11SelectionReader::X11SelectionReader(std::unique_ptr<Connection> connection) : d(std::move(connection)) {}

X11SelectionReader::~X11SelectionReader() = default;

bool X11SelectionReader::isAlive() const { return xcb_connection_has_error(d->c) == 0; }

// The owner's types under Qt's names, in its order: the text once, as text/plain, read as
// UTF8_STRING where offered (then STRING, then TEXT, then a plain text/plain).
std::optional<std::vector<X11SelectionReader::Target>> X11SelectionReader::targets(unsigned selectionAtom,
                                                                                   PasteboardReadBudget& budget) {
    const Answer answer = convert(*d, selectionAtom, d->targets, budget);
    if (answer == Answer::none) budget.markStalled();
    if (answer != Answer::given) return std::nullopt;
    const Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        d->c, xcb_get_property(d->c, 1, d->window, d->property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMostTargets), nullptr));
    if (!list || list->format != 32) return std::nullopt;
    const int count = xcb_get_property_value_length(list.get()) / 4;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(size_t(count));
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_atom_name(d->c, atoms[i]));

    std::vector<Target> found;
    QSet<QString> names;
    int textRank = 0;  // of the text's entry: 4 for UTF8_STRING down to 1 for a plain text/plain
    std::optional<size_t> textEntry;
    for (int i = 0; i < count; ++i) {
        const Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(d->c, cookies[size_t(i)], nullptr));
        if (!reply || xcb_get_atom_name_name_length(reply.get()) > kLongestTypeName) continue;
        const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        const xcb_atom_t atom = atoms[i];
        const int rank = atom == d->utf8 ? 4 : atom == XCB_ATOM_STRING ? 3 : atom == d->text ? 2 : name == "text/plain" ? 1 : 0;
        if (rank > 0) {
            const Target text{QStringLiteral("text/plain"), atom, rank == 3 || rank == 2};
            if (!textEntry) {
                textEntry = found.size();
                found.push_back(text);
                names.insert(text.name);
            } else if (rank > textRank) {
                found[*textEntry] = text;
            }
            textRank = std::max(textRank, rank);
            continue;
        }
        if (!isContentsType(name)) continue;
        const QString typeName = QString::fromLatin1(name);
        if (names.contains(typeName)) continue;
        names.insert(typeName);
        found.push_back(Target{typeName, atom, false});
    }
    return found;
}

std::optional<QByteArray> X11SelectionReader::read(unsigned selectionAtom, const Target& target,
                                                   PasteboardReadBudget& budget) {
    const Answer answer = convert(*d, selectionAtom, target.atom, budget);
    if (answer == Answer::none) budget.markStalled();
    if (answer != Answer::given) return std::nullopt;
    const std::optional<Property> property = readProperty(*d, [&](qint64 size) { return budget.mayHold(size); });
    if (!property) return std::nullopt;
    if (property->tooLarge) {
        budget.markExhausted();
        xcb_delete_property(d->c, d->window, d->property);
        return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    if (property->type == d->incr) {
        // Its value is a lower bound of the size, which some owners leave out.
        quint32 announced = 0;
        if (property->format == 32 && property->bytes.size() >= 4) std::memcpy(&announced, property->bytes.constData(), 4);
        bytes = readInParts(*d, announced, budget);
    } else {
        xcb_delete_property(d->c, d->window, d->property);  // the owner knows it was read
        if (property->format == 8) bytes = budget.hold(property->bytes);
    }
    if (!bytes) return std::nullopt;
    if (target.latin1) {
        const QByteArray utf8 = QString::fromLatin1(*bytes).toUtf8();
        if (utf8 != *bytes) bytes = budget.hold(utf8);
    }
    return bytes;
}

namespace {
xcb_atom_t selectionAtom(const Connection& d, X11SelectionReader::Selection selection) {
    return selection == X11SelectionReader::Selection::clipboard ? d.clipboard : xcb_atom_t(XCB_ATOM_PRIMARY);
}

bool isOwned(const Connection& d, xcb_atom_t selection) {
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(d.c, xcb_get_selection_owner(d.c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}
}  // namespace

std::vector<PasteboardItem> X11SelectionReader::items(Selection selection, PasteboardReadBudget& budget) {
    const xcb_atom_t atom = selectionAtom(*d, selection);
    if (!budget.allowsMore() || !isOwned(*d, atom)) return {};
    const std::optional<std::vector<Target>> types = targets(atom, budget);
    if (!types) return {};
    PasteboardItem item;
    for (const Target& target : *types) {
        if (!budget.takeType()) break;
        const std::optional<QByteArray> bytes = read(atom, target, budget);
        if (bytes && !bytes->isEmpty()) item.representations.emplace_back(target.name, *bytes);
    }
    if (item.representations.empty()) return {};
    return {item};
}

std::optional<QByteArray> X11SelectionReader::data(Selection selection, const QString& type,
                                                   PasteboardReadBudget& budget) {
    const xcb_atom_t atom = selectionAtom(*d, selection);
    if (!isOwned(*d, atom)) return std::nullopt;
    const std::optional<std::vector<Target>> types = targets(atom, budget);
    if (!types) return std::nullopt;
    for (const Target& target : *types)
        if (target.name == type) return read(atom, target, budget);
    return std::nullopt;
}
