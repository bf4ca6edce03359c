#pragma once

#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <optional>

// The password stores' replies to the presence questions, read only as the exact types their
// interfaces give. Any other reply (an error, other or more arguments, another type inside) is
// no answer: nullopt, which the caller says as "unknown", never as a guess of either kind.
namespace SecretStoreReplies {
// The Secret Service's SearchItems: (ao unlocked, ao locked). Whether either lists an item.
std::optional<bool> itemsFound(const QDBusMessage& reply);
// KWallet's networkWallet: s.
std::optional<QString> text(const QDBusMessage& reply);
// KWallet's wallets: as.
std::optional<QStringList> texts(const QDBusMessage& reply);
// KWallet's folderDoesNotExist and keyDoesNotExist: b.
std::optional<bool> yesOrNo(const QDBusMessage& reply);
}  // namespace SecretStoreReplies
