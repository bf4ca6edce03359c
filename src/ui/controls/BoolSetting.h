#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;

// One boolean of the settings store with its default: read on every get, written at once,
// and announced when anyone changes it, so every control bound to the key stays in step.
class BoolSetting : public QObject {
    Q_OBJECT
public:
    BoolSetting(QString key, bool defaultValue, QObject* parent = nullptr);

    QString key() const { return m_key; }
    bool value() const;
    void setValue(bool value);

    // Binds a checkable button: filled from the store (without writing it back) and
    // redrawn on change; a toggle by the user writes the store.
    static BoolSetting* bind(QAbstractButton* button, const QString& key, bool defaultValue);

signals:
    void valueChanged(bool value);

private:
    QString m_key;
    bool m_default;
};
