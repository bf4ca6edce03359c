#include "ui/controls/SpeechHotkeyOptionRows.h"

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStandardItemModel>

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

std::optional<QString> speechHotkeyUnavailableReason(int id) {
    const Defaults& store = Defaults::standard();
    auto stored = [&store](const QString& key, qint64 fallback) {
        return store.object(key).isValid() ? store.integer(key) : fallback;
    };
    const std::optional<GlobalHotkeys::DesktopRequest> request =
        SpeechHotkeyOption::request(id, stored(QStringLiteral("CustomSpeechHotkeyKeyCode"), -1),
                                    stored(QStringLiteral("CustomSpeechHotkeyModifiers"), 0));
    // No combination recorded yet: the recorder says what to do.
    if (!request) return std::nullopt;
    return HotkeyManager::shared().whyUnavailable(*request);
}

void markUnavailableSpeechHotkeys(QComboBox* picker) {
    auto* model = qobject_cast<QStandardItemModel*>(picker->model());
    for (int row = 0; row < picker->count(); ++row) {
        const SpeechHotkeyOption& option = SpeechHotkeyOption::option(picker->itemData(row).toInt());
        const std::optional<QString> whyNot = speechHotkeyUnavailableReason(option.id);
        if (QStandardItem* item = model ? model->item(row) : nullptr) item->setEnabled(!whyNot);
        picker->setItemData(row, whyNot.value_or(speechHotkeyHelpLine(option)), Qt::ToolTipRole);
        picker->setItemData(row, whyNot.value_or(QString()), Qt::AccessibleDescriptionRole);
    }
}

int speechHotkeyRowOf(const QComboBox* picker, int id) { return picker->findData(id); }
