// Any value the desktop portal could send, built from the bytes: nested lists, maps, variants,
// strings, object paths and numbers, as a session handle, a Response's arguments and a list
// of shortcuts. The readers keep their bounds: at most kMostShortcuts shortcuts, no text longer
// than kLongestText or with control characters, and no value nested past their limits.
#include "platform/linux/PortalReplies.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantList>
#include <cstddef>
#include <cstdint>

namespace {
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool empty() const { return at >= size; }
};

QVariant build(Bytes& bytes, int depth) {
    const uint8_t kind = bytes.next();
    switch (depth > 24 ? kind % 4 : kind % 8) {
    case 0: return QVariant(quint32(bytes.next()) | (quint32(bytes.next()) << 8));
    case 1: {
        QString text;
        const int length = bytes.next() % 48;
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes{data, size};
    const QVariant value = build(bytes, 0);
    const std::optional<QVariant> plain = PortalReplies::plainValue(value);
    if (!plain) return 0;
    QString problem;
    if (const auto response = PortalReplies::response(plain->toList(), &problem))
        PortalReplies::sessionHandle(response->results, &problem);
    PortalReplies::sessionHandle(plain->toMap(), &problem);
    if (const auto list = PortalReplies::shortcuts(*plain, &problem)) {
        if (list->size() > size_t(PortalReplies::kMostShortcuts)) __builtin_trap();
        for (const PortalReplies::Shortcut& shortcut : *list) {
            if (shortcut.trigger.size() > PortalReplies::kLongestText) __builtin_trap();
            for (const QChar c : shortcut.trigger)
                if (c.category() == QChar::Other_Control) __builtin_trap();
        }
    }
    return 0;
}
