#pragma once

#include <QString>
#include <QVariant>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <vector>

// Reading what the desktop portal sends, which this process does not control: every value
// is checked for its type and size before it is used, and anything else is refused with a
// sentence for the log.
namespace PortalReplies {
// At most this many shortcuts in one list, and this many characters in a text shown to the
// user; a longer list or text is refused whole.
constexpr int kMostShortcuts = 64;
constexpr int kLongestText = 200;
// At most this many values in one reply, nested ones included.
constexpr int kMostValues = 4096;

// A D-Bus value turned into plain Qt values: arrays and structures become QVariantList,
// dictionaries QVariantMap (their keys as text), variants their contents, object paths
// QDBusObjectPath; other basic values stay as they are. Nothing when the value is nested
// too deeply or holds too many values.
std::optional<QVariant> plainValue(const QVariant& value);

// The response of a portal request: its code and its results.
struct Response {
    quint32 code = 2;
    QVariantMap results;
};
// The arguments of a Request's Response signal (u, a{sv}), already plain.
std::optional<Response> response(const QVariantList& arguments, QString* problem);

// A session handle from a CreateSession result: an object path (sent as a string by some
// versions of the portal) under /org/freedesktop/portal/desktop/session/.
std::optional<QString> sessionHandle(const QVariantMap& results, QString* problem);

struct Shortcut {
    QString id;
    QString description;
    // How the desktop says the shortcut is triggered; empty when it did not say, or said
    // something that cannot be shown (too long, control characters).
    QString trigger;
};
// A list of shortcuts (a(sa{sv})), plain. Entries whose id is not text are left out with a
// note in `problem`; a list that is not a list, or too long, is refused.
std::optional<std::vector<Shortcut>> shortcuts(const QVariant& plain, QString* problem);

// Text the desktop sent, when it can be shown as it is: a string of at most kLongestText
// characters with no control characters.
std::optional<QString> displayableText(const QVariant& value);

// How a portal request ended, read from its Response signal's arguments as they came off the
// bus: granted (code 0), cancelled by the user (1), ended by the desktop (2), or broken (an
// unknown code, arguments of the wrong form, a reply nested too deeply or too large). A
// portal that did not even take the call in time is `unanswered`.
enum class Outcome { granted, cancelled, ended, broken, unanswered };
struct Answer {
    Outcome outcome = Outcome::broken;
    QVariantMap results;  // plain values; empty when broken
    QString problem;      // for the log: what went wrong
};
Answer answer(const QVariantList& signalArguments);

// What the shortcut service says of the one shortcut `id` this application asked for.
struct ShortcutState {
    enum class Kind {
        bound,       // listed: `trigger` is how the desktop describes its keys (empty: unknown)
        unlisted,    // the list leaves it out: it is not bound (any more)
        unreadable,  // the list cannot be read: it says nothing either way
        refused,     // the user refused or closed the desktop's dialog
        failed,      // the service failed or ended the request
    };
    Kind kind = Kind::failed;
    QString trigger;
    QString problem;    // unlisted and failed: the end of a sentence for the user
    QStringList notes;  // lines for the log
};
// A list of shortcuts from CreateSession's, BindShortcuts' or ListShortcuts' results or a
// ShortcutsChanged signal, plain.
ShortcutState shortcutInList(const QVariant& plainList, const QString& id);
// The answer to BindShortcuts: never `unreadable` (a list that cannot be read leaves the
// shortcut bound to keys the desktop did not name).
ShortcutState shortcutAfterBind(const Answer& answer, const QString& id);
}  // namespace PortalReplies
