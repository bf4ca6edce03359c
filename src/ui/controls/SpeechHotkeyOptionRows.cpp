#include "ui/controls/SpeechHotkeyOptionRows.h"

#include "hotkeys/SpeechHotkeyOption.h"

#include <QComboBox>
#include <QSignalBlocker>

QString speechHotkeyHelpLine(const SpeechHotkeyOption& option, const std::optional<QString>& boundKeys) {
    const QString steps = boundKeys ? SpeechHotkeyOption::stepsWithKeys(option.id, *boundKeys) : option.steps;
    QString line = steps + QStringLiteral(" → text is pasted.");
    if (option.note) line += QLatin1Char(' ') + *option.note;
    return line;
}

void speechHotkeyOptionRows(QComboBox* picker) {
    const QSignalBlocker blocker(picker);
    picker->clear();
    for (const SpeechHotkeyOption& option : SpeechHotkeyOption::all()) {
        picker->addItem(option.title, option.id);
        picker->setItemData(picker->count() - 1, speechHotkeyHelpLine(option), Qt::ToolTipRole);
    }
    picker->setCurrentIndex(-1);
}

int speechHotkeyRowOf(const QComboBox* picker, int id) { return picker->findData(id); }
