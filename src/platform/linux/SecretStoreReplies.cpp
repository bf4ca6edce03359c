/*
 * Every reply is checked in two steps: argumentsOf accepts only a normal reply whose whole
 * signature matches, then each reader checks the argument count and each value's Qt type before
 * reading it. A failure at either step gives nullopt, never a default value. SearchItems' two
 * arrays of object paths may arrive already turned into lists, or still as QDBusArgument, so
 * listsAnyPath handles both forms and only looks at whether the array is empty.
 */
#include "platform/linux/SecretStoreReplies.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QVariant>

namespace {
// The reply's arguments when it is a reply of exactly `signature`.
std::optional<QList<QVariant>> argumentsOf(const QDBusMessage& reply, QLatin1String signature) {
    // An error reply, a signal, or a reply of another signature (say "ab" where "aoao" is wanted)
    // fails here, before any argument is looked at.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != signature) return std::nullopt;
    return reply.arguments();
}

// Whether an `ao` lists anything, without reading its elements: an array of another element
// type read as paths would never end.
std::optional<bool> listsAnyPath(const QVariant& value) {
    // QtDBus may already have turned the array into a list of paths, and then its emptiness is
    // read directly.
    if (value.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>())
        return !value.value<QList<QDBusObjectPath>>().isEmpty();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Only an array whose signature is exactly "ao" is entered; anything else, such as an "as", is
    // no answer.
    if (argument.currentType() != QDBusArgument::ArrayType || argument.currentSignature() != QLatin1String("ao"))
        return std::nullopt;
    // Entering and leaving the array without reading an element is enough, because atEnd alone
    // tells whether it holds any.
    argument.beginArray();
    const bool any = !argument.atEnd();
    argument.endArray();
    return any;
}
}  // namespace

std::optional<bool> SecretStoreReplies::itemsFound(const QDBusMessage& reply) {
    const std::optional<QList<QVariant>> arguments = argumentsOf(reply, QLatin1String("aoao"));
    if (!arguments || arguments->size() != 2) return std::nullopt;
    const std::optional<bool> unlocked = listsAnyPath(arguments->at(0));
    const std::optional<bool> locked = listsAnyPath(arguments->at(1));
    if (!unlocked || !locked) return std::nullopt;
    return *unlocked || *locked;
}

std::optional<QString> SecretStoreReplies::text(const QDBusMessage& reply) {
    const std::optional<QList<QVariant>> arguments = argumentsOf(reply, QLatin1String("s"));
    // A string that Qt did not deliver as a QString is refused, not converted.
    if (!arguments || arguments->size() != 1 || arguments->front().metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return arguments->front().toString();
}

std::optional<QStringList> SecretStoreReplies::texts(const QDBusMessage& reply) {
    const std::optional<QList<QVariant>> arguments = argumentsOf(reply, QLatin1String("as"));
    if (!arguments || arguments->size() != 1 || arguments->front().metaType() != QMetaType::fromType<QStringList>())
        return std::nullopt;
    return arguments->front().toStringList();
}

std::optional<bool> SecretStoreReplies::yesOrNo(const QDBusMessage& reply) {
    const std::optional<QList<QVariant>> arguments = argumentsOf(reply, QLatin1String("b"));
    if (!arguments || arguments->size() != 1 || arguments->front().metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return arguments->front().toBool();
}
