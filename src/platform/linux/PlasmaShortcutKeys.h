#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The keys KDE Plasma's shortcut service (kglobalaccel) really holds for one shortcut of a
// component. Plasma's portal names the key it was asked for even where it gave none (another
// component holds it, or the user cleared it in the Shortcuts settings); the service itself
// tells the truth. Asked without waiting, and told again whenever the keys change (the user
// sets or clears them in the desktop's settings) by the service's own signal, not by polling.
class PlasmaShortcutKeys : public QObject {
    Q_OBJECT
public:
    static const QString kService;
    // The names of the keys ("Ctrl+Alt+Space"; none: no key), or nothing where the service
    // does not say (not running, the shortcut unknown to it, an answer that cannot be read).
    // `changed`: told by the service's signal of a change, not by an answer to ask().
    using Callback = std::function<void(const std::optional<QStringList>& keys, bool changed)>;

    PlasmaShortcutKeys(QDBusConnection bus, QString component, QString id, Callback callback,
                       QObject* parent = nullptr);
    ~PlasmaShortcutKeys() override;

    // Asks the service; the callback follows once, unless a later ask() or the object's end
    // comes first.
    void ask();
    // Tells nothing more (it may be deleted later, also from inside its callback).
    void stop() { m_callback = nullptr; }

    // The names of the key sequences of an a(ai) value (kglobalaccel's QList<QKeySequence>),
    // empty sequences left out; nothing when the value is not of that form or too large.
    static std::optional<QStringList> keyNames(const QVariant& value);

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
