#pragma once

#include <QCheckBox>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QButtonGroup;

// Controls bound to one key of the standard settings store: filled from the store and
// redrawn when the key changes (filling never writes back), writing the key at once when
// the user changes them.
namespace DefaultsBinding {
// Runs `refresh` now and again whenever one of `keys` changes, for as long as `context` lives.
void watch(QObject* context, const QStringList& keys, std::function<void()> refresh);
}  // namespace DefaultsBinding

// A toggle bound to a Boolean setting (through BoolSetting) that also reports the user's
// changes, after the new value is stored.
class BoundToggle : public QCheckBox {
    Q_OBJECT
public:
    BoundToggle(const QString& text, QString key, bool defaultValue, QWidget* parent = nullptr);
    QString key() const { return m_key; }

signals:
    // The user changed it; the new value is already stored.
    void userToggled(bool value);

private:
    QString m_key;
};

// A set of exclusive choices bound to an integer setting, drawn as segments (a row of
// buttons) or as radio buttons. A stored value that matches no choice selects none.
class BoundChoiceGroup : public QWidget {
    Q_OBJECT
public:
    enum class Style { segmented, radio };
    using Choices = QList<QPair<int, QString>>;

    BoundChoiceGroup(QString key, const Choices& choices, Style style, const QString& accessibleName,
                     QWidget* parent = nullptr);

    QString key() const { return m_key; }
    // The checked choice's value, or none.
    std::optional<int> checkedValue() const;
    QAbstractButton* button(int value) const;
    // Clicks the choice as the user would.
    void choose(int value);

signals:
    void userChose(int value);

private:
    void refresh();

    QString m_key;
    QButtonGroup* m_group;
};
