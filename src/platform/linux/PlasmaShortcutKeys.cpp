// What KDE Plasma's kglobalaccel holds for a shortcut, read from its D-Bus interface
// (org.kde.KGlobalAccel on /kglobalaccel): shortcutKeys for an action id [component, id,
// component's friendly name, id's friendly name] answers its key sequences, [[0,0,0,0]]
// for an id that never got a key and [] for an id it does not know, for one whose key was
// cleared, and after a new login for one whose key another component holds;
// yourShortcutsChanged says the same of a change. getGlobalShortcutsByKey names the
// shortcuts holding a key.
#include "platform/linux/PlasmaShortcutKeys.h"

#include "platform/Log.h"
#include "platform/linux/PortalReplies.h"

#include <QDBusPendingCallWatcher>
#include <QKeySequence>

namespace {
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
// A service that is running answers at once; one that hangs must not hold the hotkey long.
constexpr int kAnswerTimeoutMs = 5000;
// A key sequence has at most four keys; a shortcut a few alternatives.
constexpr qsizetype kMostSequences = 8;
constexpr qsizetype kKeysPerSequence = 4;
// A key is held by one shortcut; a few more are read past our own.
constexpr qsizetype kMostHolders = 8;
// KGlobalShortcutInfo: unique and friendly names of the shortcut, its component and its
// context, then its keys and its default keys.
constexpr qsizetype kHolderFields = 8;

void log(const QString& line) { Log::line(QStringLiteral("Hotkey: ") + line); }

// A friendly name as the service gave it, or nothing where it cannot be shown.
QString shownName(const QVariant& value) {
    const std::optional<QString> name = PortalReplies::displayableText(value);
    return name ? name->trimmed() : QString();
}
}  // namespace

const QString PlasmaShortcutKeys::kService = QStringLiteral("org.kde.kglobalaccel");

PlasmaShortcutKeys::PlasmaShortcutKeys(QDBusConnection bus, QString component, QString id, Callback callback,
                                       QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_component(std::move(component)),
      m_id(std::move(id)),
      m_callback(std::move(callback)) {
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("yourShortcutsChanged"), this,
                  SLOT(handleChanged(QDBusMessage)));
}

PlasmaShortcutKeys::~PlasmaShortcutKeys() {
    m_bus.disconnect(kService, kPath, kInterface, QStringLiteral("yourShortcutsChanged"), this,
                     SLOT(handleChanged(QDBusMessage)));
}

QStringList PlasmaShortcutKeys::actionId() const { return {m_component, m_id, QString(), QString()}; }

void PlasmaShortcutKeys::ask() {
    const quint64 asked = ++m_asked;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("shortcutKeys"));
    call << actionId();
    call.setAutoStartService(false);  // a service started by asking holds none of our keys
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (asked != m_asked) return;  // a later question is on its way
        const QDBusMessage reply = done->reply();
        std::optional<QStringList> keys;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            log(QStringLiteral("the desktop's shortcut service did not say which keys it gave (%1)")
                    .arg(reply.errorName().isEmpty() ? QStringLiteral("an answer of another form") : reply.errorName()));
        } else if (!(keys = keyNames(reply.arguments().at(0)))) {
            log(QStringLiteral("the desktop's shortcut service answered keys that cannot be read"));
        }
        const Callback callback = m_callback;
        if (callback) callback(keys);
    });
}

void PlasmaShortcutKeys::askHolder(int keys, HolderCallback callback) {
    const quint64 asked = m_asked;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("getGlobalShortcutsByKey"));
    call << keys;
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, asked, callback = std::move(callback)](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (asked != m_asked || !m_callback) return;  // the keys changed meanwhile, or stopped
                const QDBusMessage reply = done->reply();
                Holder holder;
                if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
                    holder = holderIn(reply.arguments().at(0), m_component, m_id);
                if (holder.kind == Holder::Kind::unknown)
                    log(QStringLiteral("the desktop's shortcut service did not say who holds the key (%1)")
                            .arg(reply.errorName().isEmpty() ? QStringLiteral("an answer of another form")
                                                             : reply.errorName()));
                callback(holder);
            });
}

void PlasmaShortcutKeys::handleChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 2 || arguments.at(0).metaType() != QMetaType::fromType<QStringList>()) return;
    const QStringList action = arguments.at(0).toStringList();
    if (action.size() < 2 || action.at(0) != m_component || action.at(1) != m_id) return;
    const std::optional<QStringList> keys = keyNames(arguments.at(1));
    if (!keys) {
        log(QStringLiteral("a change of the desktop's shortcuts names keys that cannot be read"));
        return;
    }
    ++m_asked;  // an answer to an earlier question is older than this
    const Callback callback = m_callback;
    if (callback) callback(keys);
}

PlasmaShortcutKeys::Holder PlasmaShortcutKeys::holderIn(const QVariant& value, const QString& ownComponent,
                                                         const QString& ownId) {
    const std::optional<QVariant> plain = PortalReplies::plainValue(value);
    if (!plain || plain->metaType() != QMetaType::fromType<QVariantList>()) return {};
    const QVariantList shortcuts = plain->toList();
    if (shortcuts.size() > kMostHolders) return {};
    Holder found{Holder::Kind::none, {}, {}};
    for (const QVariant& shortcut : shortcuts) {
        const QVariantList fields = shortcut.toList();
        if (shortcut.metaType() != QMetaType::fromType<QVariantList>() || fields.size() != kHolderFields) return {};
        for (qsizetype i = 0; i < 6; ++i)
            if (fields.at(i).metaType().id() != QMetaType::QString) return {};
        const QString id = fields.at(0).toString();
        const QString component = fields.at(2).toString();
        if ((component == ownComponent && id == ownId) || found.kind == Holder::Kind::held) continue;
        found.kind = Holder::Kind::held;
        found.shortcut = shownName(fields.at(1));
        found.component = shownName(fields.at(3));
        if (found.component.isEmpty()) found.component = shownName(fields.at(2));
    }
    return found;
}

int PlasmaShortcutKeys::keyCode(const QString& trigger) {
    const QKeySequence keys = QKeySequence::fromString(trigger, QKeySequence::PortableText);
    return keys.count() == 1 ? keys[0].toCombined() : 0;
}

std::optional<QStringList> PlasmaShortcutKeys::keyNames(const QVariant& value) {
    const std::optional<QVariant> plain = PortalReplies::plainValue(value);
    if (!plain || plain->metaType() != QMetaType::fromType<QVariantList>()) return std::nullopt;
    const QVariantList sequences = plain->toList();
    if (sequences.size() > kMostSequences) return std::nullopt;
    QStringList names;
    for (const QVariant& sequence : sequences) {
        // (ai): a structure holding the list of the sequence's keys.
        const QVariantList structure = sequence.toList();
        if (sequence.metaType() != QMetaType::fromType<QVariantList>() || structure.size() != 1 ||
            structure.at(0).metaType() != QMetaType::fromType<QVariantList>())
            return std::nullopt;
        const QVariantList keys = structure.at(0).toList();
        if (keys.size() > kKeysPerSequence) return std::nullopt;
        int codes[kKeysPerSequence] = {0, 0, 0, 0};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys.at(i).metaType().id() != QMetaType::Int) return std::nullopt;
            codes[i] = keys.at(i).toInt();
        }
        const QKeySequence keysOf(codes[0], codes[1], codes[2], codes[3]);
        if (keysOf.isEmpty()) continue;
        // A code no key is named for, or a name that cannot be shown, is no key we can tell of.
        const std::optional<QString> name = PortalReplies::displayableText(keysOf.toString(QKeySequence::PortableText));
        if (!name || name->isEmpty()) return std::nullopt;
        names << *name;
    }
    return names;
}
