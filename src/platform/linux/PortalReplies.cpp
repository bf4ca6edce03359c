/*
 * Turns values the desktop portal sends over D-Bus into plain Qt lists, maps and basic values,
 * then reads response codes, session handles and shortcut lists from them, refusing anything of
 * the wrong form with a sentence for the log. plain and plainArgument call each other and share
 * one Budget per top-level value, with nesting depth capped at kDeepest. answer() must make the
 * raw signal arguments plain before response() checks their shape. shortcutInList builds on
 * shortcuts() and displayableText(), and shortcutAfterBind turns an Answer into a ShortcutState.
 */
#include "platform/linux/PortalReplies.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>

namespace {
// D-Bus itself allows 64 levels of nesting; portal replies use four.
constexpr int kDeepest = 16;

// Passed by reference down the whole recursion. spend() decrements before comparing, so exactly
// kMostValues spends succeed: with 4096, the 4096th leaves 0 and passes, and the 4097th leaves -1
// and fails.
struct Budget {
    int values = PortalReplies::kMostValues;
    bool spend() { return --values >= 0; }
};

// Declared ahead because plain and plainArgument call each other.
std::optional<QVariant> plain(const QVariant& value, int depth, Budget& budget);

std::optional<QVariant> plainArgument(const QDBusArgument& argument, int depth, Budget& budget) {
    // plain has already spent one unit at this same depth before handing over, so a QDBusArgument
    // costs two units.
    if (depth > kDeepest || !budget.spend()) return std::nullopt;
    switch (argument.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType: {
        // asVariant reads the current value and moves past it. plain then unwraps whatever Qt type
        // comes back.
        const QVariant inner = argument.asVariant();
        return plain(inner, depth + 1, budget);
    }
    case QDBusArgument::ArrayType:
    case QDBusArgument::StructureType: {
        // Both become lists: a structure is read like an array of its fields.
        const bool array = argument.currentType() == QDBusArgument::ArrayType;
        QVariantList elements;
        if (array) argument.beginArray();
        else argument.beginStructure();
        while (!argument.atEnd()) {
            // Each asVariant call consumes one element, which is what lets atEnd finish the loop.
            // One refused element refuses the whole array.
            const std::optional<QVariant> element = plain(argument.asVariant(), depth + 1, budget);
            if (!element) return std::nullopt;
            elements.append(*element);
        }
        if (array) argument.endArray();
        else argument.endStructure();
        return elements;
    }
    case QDBusArgument::MapType: {
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            // The key must be read before its value. Keys become text through toString, and insert
            // replaces, so two keys with the same text keep only the later value.
            const std::optional<QVariant> key = plain(argument.asVariant(), depth + 1, budget);
            const std::optional<QVariant> entry = plain(argument.asVariant(), depth + 1, budget);
            argument.endMapEntry();
            if (!key || !entry) return std::nullopt;
            map.insert(key->toString(), *entry);
        }
        argument.endMap();
        return map;
    }
    // Map entries are only read inside beginMapEntry above; met here, they are refused.
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        return std::nullopt;
    }
    // Reached only for a type value outside the enum.
    return std::nullopt;
}

std::optional<QVariant> plain(const QVariant& value, int depth, Budget& budget) {
    // Checked before any conversion, so even a plain integer spends one unit and counts towards
    // the depth.
    if (depth > kDeepest || !budget.spend()) return std::nullopt;
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return plainArgument(value.value<QDBusArgument>(), depth, budget);
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant(), depth + 1, budget);
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            const std::optional<QVariant> converted = plain(element, depth + 1, budget);
            if (!converted) return std::nullopt;
            list.append(*converted);
        }
        return list;
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            const std::optional<QVariant> converted = plain(it.value(), depth + 1, budget);
            if (!converted) return std::nullopt;
            map.insert(it.key(), *converted);
        }
        return map;
    }
    // Strings, numbers and QDBusObjectPath pass through unchanged.
    return value;
}

// Only an exact QString counts; a QByteArray or an object path does not.
bool isString(const QVariant& value) { return value.metaType().id() == QMetaType::QString; }
}  // namespace

// Each call starts with a fresh budget and depth 0.
std::optional<QVariant> PortalReplies::plainValue(const QVariant& value) {
    Budget budget;
    return plain(value, 0, budget);
}

std::optional<PortalReplies::Response> PortalReplies::response(const QVariantList& arguments, QString* problem) {
    // The code must already carry the UInt meta type; a signed int of the same value is refused.
    if (arguments.size() != 2 || arguments.at(0).metaType().id() != QMetaType::UInt ||
        arguments.at(1).metaType().id() != QMetaType::QVariantMap) {
        if (problem) *problem = QStringLiteral("the response has the wrong form");
        return std::nullopt;
    }
    return Response{arguments.at(0).toUInt(), arguments.at(1).toMap()};
}

std::optional<QString> PortalReplies::sessionHandle(const QVariantMap& results, QString* problem) {
    const QVariant value = results.value(QStringLiteral("session_handle"));
    QString path;
    // Anything that is neither an object path nor a string leaves path empty, which fails the
    // prefix test below.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) path = value.value<QDBusObjectPath>().path();
    else if (isString(value)) path = value.toString();
    static const QString kPrefix = QStringLiteral("/org/freedesktop/portal/desktop/session/");
    // The length is counted in UTF-16 units. The path must also come back unchanged from a round
    // trip through QDBusObjectPath.
    const bool valid = path.startsWith(kPrefix) && path.size() <= 255 && QDBusObjectPath(path).path() == path;
    if (!valid) {
        if (problem) *problem = QStringLiteral("the session handle is missing or not a session path");
        return std::nullopt;
    }
    return path;
}

std::optional<QString> PortalReplies::displayableText(const QVariant& value) {
    if (!isString(value)) return std::nullopt;
    const QString text = value.toString();
    // Empty text is refused too; a text of 201 characters is refused whole, not cut.
    if (text.isEmpty() || text.size() > kLongestText) return std::nullopt;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Surrogate) return std::nullopt;
    return text;
}

std::optional<std::vector<PortalReplies::Shortcut>> PortalReplies::shortcuts(const QVariant& plain, QString* problem) {
    auto refuse = [problem](const QString& why) -> std::optional<std::vector<Shortcut>> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    if (plain.metaType().id() != QMetaType::QVariantList) return refuse(QStringLiteral("the shortcut list is not a list"));
    const QVariantList entries = plain.toList();
    // With kMostShortcuts at 64, a list of 65 entries is refused outright rather than trimmed.
    if (entries.size() > kMostShortcuts)
        return refuse(QStringLiteral("the shortcut list has %1 entries, more than %2").arg(entries.size()).arg(kMostShortcuts));
    std::vector<Shortcut> list;
    int skipped = 0;
    for (const QVariant& entry : entries) {
        // toList runs before the type test; the metaType check still skips an entry that is not a
        // list.
        const QVariantList fields = entry.toList();
        if (entry.metaType().id() != QMetaType::QVariantList || fields.size() != 2 || !isString(fields.at(0)) ||
            fields.at(1).metaType().id() != QMetaType::QVariantMap || fields.at(0).toString().size() > kLongestText) {
            // A malformed entry is counted and left out; the rest of the list is still returned.
            ++skipped;
            continue;
        }
        const QVariantMap properties = fields.at(1).toMap();
        Shortcut shortcut;
        shortcut.id = fields.at(0).toString();
        // A description or trigger that cannot be shown becomes empty instead of costing the
        // entry.
        shortcut.description = displayableText(properties.value(QStringLiteral("description"))).value_or(QString());
        shortcut.trigger = displayableText(properties.value(QStringLiteral("trigger_description"))).value_or(QString());
        list.push_back(shortcut);
    }
    // problem can be set while a list is still returned, so a non-empty problem does not mean
    // refusal.
    if (skipped > 0 && problem) *problem = QStringLiteral("%1 entries of the shortcut list have the wrong form").arg(skipped);
    return list;
}

PortalReplies::Answer PortalReplies::answer(const QVariantList& signalArguments) {
    // The code is a plain number and the results are no variant: one wrapped in a variant
    // would pass once the values are made plain.
    if (signalArguments.size() != 2 || signalArguments.at(0).metaType().id() != QMetaType::UInt ||
        signalArguments.at(1).metaType() == QMetaType::fromType<QDBusVariant>())
        return {Outcome::broken, {}, QStringLiteral("the response has the wrong form")};
    // Each argument gets its own budget through plainValue.
    QVariantList arguments;
    for (const QVariant& argument : signalArguments) {
        const std::optional<QVariant> value = plainValue(argument);
        if (!value) return {Outcome::broken, {}, QStringLiteral("the response is nested too deeply or too large")};
        arguments.append(*value);
    }
    QString problem;
    const std::optional<Response> read = response(arguments, &problem);
    if (!read) return {Outcome::broken, {}, problem};
    // Codes 1 and 2 keep their results; only broken answers drop them.
    switch (read->code) {
    case 0: return {Outcome::granted, read->results, {}};
    case 1: return {Outcome::cancelled, read->results, QStringLiteral("the user cancelled")};
    case 2: return {Outcome::ended, read->results, QStringLiteral("the desktop ended the interaction")};
    default: return {Outcome::broken, {}, QStringLiteral("unknown response code %1").arg(read->code)};
    }
}

PortalReplies::ShortcutState PortalReplies::shortcutInList(const QVariant& plainList, const QString& id) {
    using Kind = ShortcutState::Kind;
    ShortcutState state;
    QString problem;
    const std::optional<std::vector<Shortcut>> list = shortcuts(plainList, &problem);
    // Recorded even when the list was read, for skipped entries.
    if (!problem.isEmpty()) state.notes << problem;
    if (!list) {
        state.kind = Kind::unreadable;
        return state;
    }
    bool found = false;
    for (const Shortcut& shortcut : *list) {
        // Every foreign shortcut adds a note. If our id appears twice, the later trigger wins.
        if (shortcut.id != id) {
            state.notes << QStringLiteral("a shortcut this application did not ask for is listed");
            continue;
        }
        found = true;
        if (shortcut.trigger.isEmpty()) state.notes << QStringLiteral("no trigger that can be shown is given");
        state.trigger = shortcut.trigger;
    }
    // The trigger is cleared so an unlisted shortcut never reports keys.
    if (!found) {
        state.notes << QStringLiteral("the dictation shortcut is not listed");
        state.kind = Kind::unlisted;
        state.trigger.clear();
        state.problem = QStringLiteral("its shortcut service does not list the hotkey.");
        return state;
    }
    state.kind = Kind::bound;
    return state;
}

PortalReplies::ShortcutState PortalReplies::shortcutAfterBind(const Answer& answer, const QString& id) {
    using Kind = ShortcutState::Kind;
    // unanswered and the failing outcomes differ only in the sentence for the user.
    switch (answer.outcome) {
    case Outcome::granted: break;
    case Outcome::cancelled:
        return {Kind::refused, {}, {}, {QStringLiteral("the desktop's shortcut dialog was refused or closed")}};
    case Outcome::unanswered:
        return {Kind::failed, {}, QStringLiteral("its portal did not answer in time."),
                {QStringLiteral("the shortcut was not bound: ") + answer.problem}};
    case Outcome::ended:
    case Outcome::broken:
        return {Kind::failed, {}, QStringLiteral("its shortcut service did not bind it."),
                {QStringLiteral("the shortcut was not bound: ") + answer.problem}};
    }
    // Bound, but the desktop did not say how: the trigger stays unknown.
    if (!answer.results.contains(QStringLiteral("shortcuts"))) return {Kind::bound, {}, {}, {}};
    ShortcutState state = shortcutInList(answer.results.value(QStringLiteral("shortcuts")), id);
    // An unreadable list after a granted bind still means bound; the trigger is empty because
    // shortcutInList returned before setting it, and its notes are kept.
    if (state.kind == Kind::unreadable) state.kind = Kind::bound;
    return state;
}
