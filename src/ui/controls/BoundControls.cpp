/*
 * Binds check boxes and button groups to keys of the standard settings store.
 * DefaultsBinding::watch runs a refresh now and again on each matching valueChanged from
 * Defaults::standard(). BoundChoiceGroup uses that refresh to redraw its buttons from the stored
 * integer, and writes the integer itself when a choice is clicked. BoundToggle leaves the store
 * round trip to BoolSetting::bind and only forwards clicks as userToggled.
 */
#include "ui/controls/BoundControls.h"

#include "platform/Defaults.h"
#include "ui/controls/BoolSetting.h"
#include "ui/controls/SegmentButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

// The first call gives the control its starting state before any change arrives. With `context` as
// receiver, Qt drops the connection when context is destroyed, so the lambda never runs for a dead
// widget.
void DefaultsBinding::watch(QObject* context, const QStringList& keys, std::function<void()> refresh) {
    refresh();
    QObject::connect(&Defaults::standard(), &Defaults::valueChanged, context,
                     [keys, refresh = std::move(refresh)](const QString& key) {
                         if (keys.contains(key)) refresh();
                     });
}

BoundToggle::BoundToggle(const QString& text, QString key, bool defaultValue, QWidget* parent)
    : QCheckBox(text, parent), m_key(std::move(key)) {
    setAccessibleName(text);
    BoolSetting::bind(this, m_key, defaultValue);
    // clicked comes only from the user or click(), never from setChecked, so filling from the
    // store does not reach userToggled.
    connect(this, &QCheckBox::clicked, this, &BoundToggle::userToggled);
}

BoundChoiceGroup::BoundChoiceGroup(QString key, const Choices& choices, Style style, const QString& accessibleName,
                                   QWidget* parent)
    : QWidget(parent), m_key(std::move(key)), m_group(new QButtonGroup(this)) {
    setAccessibleName(accessibleName);
    // Segmented choices sit in a row with no gaps and a trailing stretch that keeps them left at
    // their natural width; radio choices stack 4 pixels apart.
    QBoxLayout* layout = style == Style::segmented ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                                   : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style == Style::segmented ? 0 : 4);
    for (const auto& [value, text] : choices) {
        QAbstractButton* button = nullptr;
        if (style == Style::segmented) {
            button = new SegmentButton(text, this);
        } else {
            button = new QRadioButton(text, this);
        }
        button->setAccessibleName(text);
        button->setProperty("choiceValue", value);
        // The choice value is also the button's id, so idClicked hands over the value and refresh
        // can compare ids with the stored integer.
        m_group->addButton(button, value);
        layout->addWidget(button);
    }
    if (style == Style::segmented) layout->addStretch();
    DefaultsBinding::watch(this, {m_key}, [this] { refresh(); });
    connect(m_group, &QButtonGroup::idClicked, this, [this](int value) {
        Defaults::standard().set(m_key, value);
        emit userChose(value);
    });
}

void BoundChoiceGroup::refresh() {
    const QSignalBlocker blocker(m_group);
    const qint64 stored = Defaults::standard().integer(m_key);
    // An exclusive group cannot show "none": lift exclusivity while clearing.
    m_group->setExclusive(false);
    // With choices {0, 1} and a stored 5, every comparison is false, all buttons end unchecked,
    // and checkedValue then gives nullopt.
    for (QAbstractButton* button : m_group->buttons()) button->setChecked(m_group->id(button) == stored);
    m_group->setExclusive(true);
}

std::optional<int> BoundChoiceGroup::checkedValue() const {
    if (QAbstractButton* checked = m_group->checkedButton()) return m_group->id(checked);
    return std::nullopt;
}

QAbstractButton* BoundChoiceGroup::button(int value) const { return m_group->button(value); }

void BoundChoiceGroup::choose(int value) {
    // click() takes the same idClicked path as a user click, so the store is written and userChose
    // emitted; a value with no button does nothing.
    if (QAbstractButton* target = button(value)) target->click();
}
