#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The keys KDE Plasma's shortcut service (kglobalaccel) really holds for one shortcut of a
// component, and who holds a key it did not give. Plasma's portal names the key it was asked
// for even where it gave none (another component holds it, or the user cleared it in the
// Shortcuts settings), and after a new login names none at all; the service itself tells the
// truth. Asked without waiting, and told again whenever the keys change (the user sets or
// clears them in the desktop's settings) by the service's own signal, not by polling.
class PlasmaShortcutKeys : public QObject {
    Q_OBJECT
public:
    static const QString kService;
    // The names of the keys ("Ctrl+Alt+Space"; none: no key), or nothing where the service
    // does not say (not running, an answer that cannot be read). Asked only for a shortcut the
    // portal has just listed, so an answer of no sequence at all is no key, as Plasma answers
    // for a key the user cleared or another component holds.
    using Callback = std::function<void(const std::optional<QStringList>& keys)>;

    // Who holds a key, as the service tells it.
    struct Holder {
        enum class Kind { none, held, unknown };  // unknown: the service did not say
        Kind kind = Kind::unknown;
        QString shortcut;   // the holding shortcut's friendly name, where given
        QString component;  // its component's friendly name (or, without one, its name)
    };
    using HolderCallback = std::function<void(const Holder& holder)>;

    PlasmaShortcutKeys(QDBusConnection bus, QString component, QString id, Callback callback,
                       QObject* parent = nullptr);
    ~PlasmaShortcutKeys() override;

    // Asks the service; the callback follows once, unless a later ask() or the object's end
    // comes first.
    void ask();
    // Asks the service which shortcut holds `keys` (a Qt key code with its modifiers); the
    // callback follows once, unless a change of the keys, a later ask() or the object's end
    // comes first.
    void askHolder(int keys, HolderCallback callback);
    // Tells nothing more (it may be deleted later, also from inside its callback).
    void stop() { m_callback = nullptr; }

    // The names of the key sequences of an a(ai) value (kglobalaccel's QList<QKeySequence>),
    // empty sequences left out; nothing when the value is not of that form or too large.
    static std::optional<QStringList> keyNames(const QVariant& value);
    // The first holder other than shortcut `id` of `component` in an a(ssssssaiai) value
    // (kglobalaccel's QList<KGlobalShortcutInfo>); kind unknown when the value is not of that
    // form or too large. Names that cannot be shown are left out.
    static Holder holderIn(const QVariant& value, const QString& component, const QString& id);
    // The Qt key code of a trigger in the portal's form ("CTRL+ALT+space"), 0 where none.
    static int keyCode(const QString& trigger);

private slots:
    void handleChanged(const QDBusMessage& message);

private:
    QStringList actionId() const;

    QDBusConnection m_bus;
    QString m_component;
    QString m_id;
    Callback m_callback;
    quint64 m_asked = 0;
};
