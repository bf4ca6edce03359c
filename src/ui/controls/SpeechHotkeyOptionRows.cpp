#include "ui/controls/SpeechHotkeyOptionRows.h"

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"

#include <QComboBox>
#include <QList>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <algorithm>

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

namespace {
using Request = GlobalHotkeys::DesktopRequest;

// The keys preset `id` asks for, from the settings; none for a custom preset not recorded yet.
std::optional<Request> storedRequest(int id) {
    const Defaults& store = Defaults::standard();
    auto stored = [&store](const QString& key, qint64 fallback) {
        return store.object(key).isValid() ? store.integer(key) : fallback;
    };
    return SpeechHotkeyOption::request(id, stored(QStringLiteral("CustomSpeechHotkeyKeyCode"), -1),
                                       stored(QStringLiteral("CustomSpeechHotkeyModifiers"), 0));
}

bool sameKeys(const Request& a, const Request& b) {
    return a.gesture == b.gesture && a.keyCode == b.keyCode && a.modifierFlags == b.modifierFlags;
}

// The keys found held while they were the chosen hotkey's, kept with the manager that heard
// it (a manager made for a test takes its own along when it goes).
class HeldKeys : public QObject {
public:
    using QObject::QObject;
    QList<Request> keys;

    static HeldKeys& of(HotkeyManager& hotkeys) {
        for (QObject* child : hotkeys.children())
            if (auto* held = dynamic_cast<HeldKeys*>(child)) return *held;
        return *new HeldKeys(&hotkeys);
    }
};

enum class Outcome { works, held, other };

// What the registration of the chosen hotkey says of its keys.
Outcome chosenOutcome(const HotkeyManager& hotkeys) {
    if (hotkeys.registrationSucceeded()) return Outcome::works;
    if (!hotkeys.isBoundByDesktop()) return hotkeys.combinationRefused() ? Outcome::held : Outcome::other;
    // KDE Plasma gave no key because another shortcut holds it: its reason begins so.
    const GlobalHotkeys::DesktopBinding binding = hotkeys.desktopBinding();
    return binding.state == GlobalHotkeys::DesktopBinding::State::failed &&
                   binding.detail.startsWith(QLatin1String("another shortcut holds"))
               ? Outcome::held
               : Outcome::other;
}
}  // namespace

std::optional<QString> speechHotkeyUnavailableReason(int id) {
    const std::optional<Request> request = storedRequest(id);
    // No combination recorded yet: the recorder says what to do.
    if (!request) return std::nullopt;
    return HotkeyManager::shared().whyUnavailable(*request);
}

bool speechHotkeyKeysHeld(int id) {
    HotkeyManager& hotkeys = HotkeyManager::shared();
    QList<Request>& held = HeldKeys::of(hotkeys).keys;
    const Defaults& store = Defaults::standard();
    const QString chosenKey = QStringLiteral("SelectedShortcutIndex");
    const int chosen = store.object(chosenKey).isValid() ? int(store.integer(chosenKey)) : SpeechHotkeyOption::defaultId;
    // Learn from the chosen hotkey's registration first; while it is under way it tells nothing.
    if (const std::optional<Request> keys = storedRequest(chosen)) {
        const Outcome outcome = chosenOutcome(hotkeys);
        if (outcome != Outcome::other) held.removeIf([&](const Request& r) { return sameKeys(r, *keys); });
        if (outcome == Outcome::held) held.append(*keys);
    }
    const std::optional<Request> asked = storedRequest(id);
    return asked && std::any_of(held.begin(), held.end(), [&](const Request& r) { return sameKeys(r, *asked); });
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
