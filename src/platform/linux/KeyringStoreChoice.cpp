/*
 * Picks the store that keeps the keys from two facts only: whether XDG_CURRENT_DESKTOP names KDE,
 * and whether the session bus knows kwalletd5. choose is the bare rule. forThisSession feeds it
 * this session's facts once, logs the result once, and publishes it so madeAlready can hand it to
 * any thread without touching the bus.
 */
#include "platform/linux/KeyringStoreChoice.h"

#include "platform/Log.h"

#include <QAtomicPointer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>
#include <algorithm>

namespace KeyringStoreChoice {
namespace {
const QString kKWalletService = QStringLiteral("org.kde.kwalletd5");
// Null until forThisSession first returns; the release store and acquire load pair up, so a reader
// that sees the pointer also sees the finished Choice.
QAtomicPointer<const Choice> s_made;

// The bus itself answers these, at once; the bound is for a bus that is gone.
constexpr int kBusCallMilliseconds = 3000;

QVariant askBus(const QDBusConnection& bus, const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusCallMilliseconds);
    // An error reply, a timeout or an empty reply all give an invalid QVariant, which reads as
    // false or an empty list in the callers, so a bus that fails reads as "not installed".
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().front() : QVariant();
}

// Installed: the bus can start it, or it runs already (started by hand or by the session).
bool kwalletInstalledOnBus() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // ListActivatableNames is asked only when kwalletd5 is not running already.
    return askBus(bus, QStringLiteral("NameHasOwner"), {kKWalletService}).toBool() ||
           askBus(bus, QStringLiteral("ListActivatableNames"), {}).toStringList().contains(kKWalletService);
}
}  // namespace

// XDG_CURRENT_DESKTOP is a colon-separated list ("KDE", "ubuntu:GNOME").
bool namesKde(const QString& currentDesktop) {
    // SkipEmptyParts drops empty entries, so "::KDE" still matches and an unset variable gives no
    // names and false; "kde" matches too, "ubuntu:GNOME" does not.
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(names.begin(), names.end(),
                       [](const QString& name) { return name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0; });
}

Choice choose(const QString& currentDesktop, bool kwalletInstalled) {
    if (!namesKde(currentDesktop))
        return {Store::secretService, QStringLiteral("the desktop is not KDE Plasma")};
    if (kwalletInstalled) return {Store::kwallet, QStringLiteral("the desktop is KDE Plasma and kwalletd5 is installed")};
    return {Store::secretService, QStringLiteral("the desktop is KDE Plasma but kwalletd5 is not installed")};
}

QString storeName(Store store) {
    return store == Store::kwallet ? QStringLiteral("KWallet") : QStringLiteral("the Secret Service");
}

const Choice& forThisSession() {
    static const Choice choice = [] {
        const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
        // The bus is asked only when the desktop names KDE, so other sessions never wait on it.
        Choice made = choose(desktop, namesKde(desktop) && kwalletInstalledOnBus());
        Log::setupLine(QStringLiteral("CredentialStore: keys are kept in %1, because %2.").arg(storeName(made.store), made.reason));
        return made;
    }();
    // Stored on every call, always the same address, once the static is built.
    s_made.storeRelease(&choice);
    return choice;
}

const Choice* madeAlready() {
    return s_made.loadAcquire();
}
}  // namespace KeyringStoreChoice
