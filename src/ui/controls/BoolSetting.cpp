/*
 * Keeps a checkable button and one boolean key of the standard Defaults store in step in both
 * directions.
 */
#include "ui/controls/BoolSetting.h"

#include <QAbstractButton>
#include <QSignalBlocker>

#include "platform/Defaults.h"

BoolSetting::BoolSetting(QString key, bool defaultValue, QObject* parent)
    : QObject(parent), m_key(std::move(key)), m_default(defaultValue) {
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& changed) {
        if (changed == m_key) emit valueChanged(value());
    });
}

bool BoolSetting::value() const {
    const Defaults& store = Defaults::standard();
    // An absent key reads as the default given at construction, not as the store's own answer for
    // it.
    return store.object(m_key).isValid() ? store.boolValue(m_key) : m_default;
}

void BoolSetting::setValue(bool value) { Defaults::standard().set(m_key, value); }

BoolSetting* BoolSetting::bind(QAbstractButton* button, const QString& key, bool defaultValue) {
    // Parented to the button, the setting is deleted along with it.
    auto* setting = new BoolSetting(key, defaultValue, button);
    button->setCheckable(true);
    button->setChecked(setting->value());
    connect(setting, &BoolSetting::valueChanged, button, [button](bool value) {
        const QSignalBlocker quiet(button);  // filling the control never writes the store
        button->setChecked(value);
    });
    // A user's toggle writes the store, whose change notice then sets the same state again under
    // the blocker, so no loop arises.
    connect(button, &QAbstractButton::toggled, setting, &BoolSetting::setValue);
    return setting;
}
