// Any value the desktop portal could send, built from the bytes: nested lists, maps, variants,
// strings, object paths and numbers, as a session handle, a Response's arguments and a list
// of shortcuts. The readers keep their bounds: at most kMostShortcuts shortcuts, no text longer
// than kLongestText or with control characters, and no value nested past their limits. And
// whatever a Response to BindShortcuts holds, the hotkey ends in a clear state: bound only by a
// granted answer and then only to keys that can be shown, refused only when the user cancelled,
// otherwise not bound with a reason. The same values read as the key sequences KDE Plasma's
// shortcut service answers give at most a few names, each one that can be shown, and read as
// the holders of a key, names that can be shown. A violation
// aborts.
#include "FuzzBytes.h"
#include "platform/linux/PlasmaShortcutKeys.h"
#include "platform/linux/PortalReplies.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantList>
#include <cstddef>
#include <cstdint>

namespace {
const QString kId = QStringLiteral("press-49-6144");

using Bytes = FuzzBytes;

QVariant build(Bytes& bytes, int depth) {
    const uint8_t kind = bytes.next();
    switch (depth > 24 ? kind % 4 : kind % 8) {
    case 0: return QVariant(quint32(bytes.next()) | (quint32(bytes.next()) << 8));
    case 1: {
        QString text;
        const int length = bytes.next() % 48;
        if (length == 0) return kId;
        for (int i = 0; i < length && !bytes.empty(); ++i) text.append(QChar(char16_t(bytes.next()) | char16_t(bytes.next() << 8)));
        return text;
    }
    case 2: {
        const uint8_t choice = bytes.next() % 3;
        return QVariant::fromValue(QDBusObjectPath(choice == 0   ? QStringLiteral("/org/freedesktop/portal/desktop/session/a/b")
                                                   : choice == 1 ? QStringLiteral("/")
                                                                 : QStringLiteral("/org/freedesktop/portal/desktop/session/")));
    }
    case 3: return QVariant(qint32(int8_t(bytes.next())));
    case 4:
    case 5: {
        QVariantList list;
        const int count = bytes.next() % 80;
        for (int i = 0; i < count && !bytes.empty(); ++i) list.append(build(bytes, depth + 1));
        return list;
    }
    case 6: {
        QVariantMap map;
        static const char* const keys[] = {"session_handle", "shortcuts", "description", "trigger_description",
                                           "devices", "restore_token", "x"};
        const int count = bytes.next() % 8;
        for (int i = 0; i < count && !bytes.empty(); ++i)
            map.insert(QString::fromLatin1(keys[bytes.next() % 7]), build(bytes, depth + 1));
        return map;
    }
    default: return QVariant::fromValue(QDBusVariant(build(bytes, depth + 1)));
    }
}

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool showable(const QString& trigger) {
    return trigger.isEmpty() || PortalReplies::displayableText(trigger) == std::optional<QString>(trigger);
}

void checkState(const PortalReplies::ShortcutState& state) {
    using Kind = PortalReplies::ShortcutState::Kind;
    require(showable(state.trigger));
    if (state.kind != Kind::bound) require(state.trigger.isEmpty());
    if (state.kind == Kind::failed || state.kind == Kind::unlisted) require(!state.problem.isEmpty());
}

// A Response's arguments as the bus hands them over, and what the hotkey makes of them.
void checkResponse(const QVariantList& arguments) {
    using Outcome = PortalReplies::Outcome;
    using Kind = PortalReplies::ShortcutState::Kind;
    const PortalReplies::Answer answer = PortalReplies::answer(arguments);
    const bool wellFormed = arguments.size() == 2 && arguments.at(0).metaType().id() == QMetaType::UInt;
    const quint32 code = wellFormed ? arguments.at(0).toUInt() : 0xffffffffu;
    require(answer.outcome != Outcome::unanswered);
    if (answer.outcome == Outcome::granted) require(code == 0);
    if (answer.outcome == Outcome::cancelled) require(code == 1);
    if (answer.outcome == Outcome::ended) require(code == 2);
    if (answer.outcome == Outcome::broken) require(answer.results.isEmpty() && !answer.problem.isEmpty());

    const PortalReplies::ShortcutState state = PortalReplies::shortcutAfterBind(answer, kId);
    checkState(state);
    require(state.kind != Kind::unreadable);
    if (state.kind == Kind::bound) require(answer.outcome == Outcome::granted);
    if (state.kind == Kind::refused) require(answer.outcome == Outcome::cancelled);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes{data, size};
    const QVariant value = build(bytes, 0);
    // Also read as the arguments of a Response, unmade: from zero to three values.
    QVariantList arguments;
    const int count = bytes.next() % 4;
    for (int i = 0; i < count && !bytes.empty(); ++i) arguments.append(build(bytes, 0));
    checkResponse(arguments);
    checkResponse(value.toList());

    if (const auto names = PlasmaShortcutKeys::keyNames(value)) {
        require(names->size() <= 8);
        for (const QString& name : *names) require(!name.isEmpty() && showable(name));
    }
    // Read as the holders of a key: a holder's names can be shown, and only a holder has any.
    const PlasmaShortcutKeys::Holder holder = PlasmaShortcutKeys::holderIn(value, QStringLiteral("vellicor"), kId);
    require(showable(holder.shortcut) && showable(holder.component));
    if (holder.kind != PlasmaShortcutKeys::Holder::Kind::held) require(holder.shortcut.isEmpty() && holder.component.isEmpty());

    const std::optional<QVariant> plain = PortalReplies::plainValue(value);
    if (!plain) return 0;
    QString problem;
    if (const auto response = PortalReplies::response(plain->toList(), &problem))
        PortalReplies::sessionHandle(response->results, &problem);
    PortalReplies::sessionHandle(plain->toMap(), &problem);
    checkState(PortalReplies::shortcutInList(*plain, kId));
    if (const auto list = PortalReplies::shortcuts(*plain, &problem)) {
        require(list->size() <= size_t(PortalReplies::kMostShortcuts));
        for (const PortalReplies::Shortcut& shortcut : *list) require(showable(shortcut.trigger));
    }
    return 0;
}
