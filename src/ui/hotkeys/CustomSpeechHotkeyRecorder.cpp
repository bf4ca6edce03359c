/*
 * Lets the user record a custom speech hotkey. The widget shows the stored combination,
 * Record/Cancel and Clear buttons, and a message row. Starting a session unregisters the global
 * hotkey and installs an application-wide event filter. eventFilter turns each key press into a
 * KeyEvent, tracking the function key itself, and handleRecordedKey then cancels on Escape,
 * rejects a bare key, or writes key code, modifiers, display text and the custom preset to
 * Defaults. stopRecording removes the filter, redraws and posts ShortcutChanged so the hotkey is
 * registered again. refresh rereads the settings each time, and Defaults::valueChanged keeps every
 * recorder in step.
 */
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include "hotkeys/CustomSpeechHotkeyText.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "platform/VirtualKeyMap.h"
#include "ui/controls/PreferencesStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Settings keys this recorder reads and writes; kDisplayKey comes from CustomSpeechHotkeyText, so
// the stored text and storedDisplay use one key.
const QString kKeyCodeKey = QStringLiteral("CustomSpeechHotkeyKeyCode");
const QString kModifiersKey = QStringLiteral("CustomSpeechHotkeyModifiers");
const QString kDisplayKey = QString::fromLatin1(CustomSpeechHotkeyText::kDisplayKey);
const QString kSelectedShortcutKey = QStringLiteral("SelectedShortcutIndex");
const QString kNotRecorded = CustomSpeechHotkeyText::notRecorded();
constexpr quint16 kEscapeKeyCode = 53;

// Returns the stored integer only when the setting exists, so the accessors below can tell "never
// set" apart from a stored value and substitute their own fallback.
qint64 storedInteger(const QString& key, qint64 fallback) {
    const Defaults& defaults = Defaults::standard();
    return defaults.object(key).isValid() ? defaults.integer(key) : fallback;
}
}  // namespace

CustomSpeechHotkeyRecorder::CustomSpeechHotkeyRecorder(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(5);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    column->addLayout(row);

    m_displayLabel = new PreferencesStyle::TintedLabel(PreferencesStyle::TintedLabel::Tint::Neutral, 6, this);
    m_displayLabel->setTextFormat(Qt::PlainText);
    m_displayLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_displayLabel->setMinimumWidth(165);
    m_displayLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_displayLabel->setMargin(7);
    row->addWidget(m_displayLabel);

    m_recordButton = new QPushButton(this);
    connect(m_recordButton, &QPushButton::clicked, this, &CustomSpeechHotkeyRecorder::toggleRecording);
    row->addWidget(m_recordButton);
    m_clearButton = new QPushButton(QStringLiteral("Clear"), this);
    connect(m_clearButton, &QPushButton::clicked, this, &CustomSpeechHotkeyRecorder::clear);
    row->addWidget(m_clearButton);
    row->addStretch();

    m_messageLabel = new QLabel(this);
    m_messageLabel->setTextFormat(Qt::PlainText);
    QFont small = m_messageLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_messageLabel->setFont(small);
    m_messageLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_messageLabel);

    // Every view bound to the same settings shows their current values.
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        // Modifiers are always written before the display text, so a change to the display key is
        // enough to redraw with both up to date.
        if (key == kKeyCodeKey || key == kDisplayKey) refresh();
    });
    refresh();
}

CustomSpeechHotkeyRecorder::~CustomSpeechHotkeyRecorder() {
    // Removes the application-wide filter only when this recorder installed it.
    if (m_monitorInstalled) qApp->removeEventFilter(this);
}

QString CustomSpeechHotkeyRecorder::shortcutDisplayText(const KeyEvent& event) {
    return CustomSpeechHotkeyText::shortcutDisplayText(event);
}

QString CustomSpeechHotkeyRecorder::storedDisplay() { return CustomSpeechHotkeyText::storedDisplay(); }

// -1 means no combination is recorded; refresh enables Clear only for a key code of 0 or more.
int CustomSpeechHotkeyRecorder::keyCode() const { return int(storedInteger(kKeyCodeKey, -1)); }
quint64 CustomSpeechHotkeyRecorder::modifiers() const { return quint64(storedInteger(kModifiersKey, 0)); }
QString CustomSpeechHotkeyRecorder::display() const { return storedDisplay(); }
int CustomSpeechHotkeyRecorder::selectedShortcutIndex() const {
    // Without a stored choice the default preset counts as selected, which decides in clear
    // whether a change must be announced.
    return int(storedInteger(kSelectedShortcutKey, SpeechHotkeyOption::defaultId));
}

void CustomSpeechHotkeyRecorder::refresh() {
    // While listening the label shows a prompt instead of the stored text.
    m_displayLabel->setText(m_isRecording ? QStringLiteral("Press your keys…") : display());
    m_recordButton->setText(m_isRecording ? QStringLiteral("Cancel") : QStringLiteral("Record"));
    m_clearButton->setEnabled(keyCode() >= 0);
    m_messageLabel->setText(m_message);
    // The message row is hidden while the message is empty, so it takes no space.
    m_messageLabel->setVisible(!m_message.isEmpty());
}

void CustomSpeechHotkeyRecorder::setMessage(const QString& message) {
    m_message = message;
    refresh();
}

void CustomSpeechHotkeyRecorder::toggleRecording() {
    if (m_isRecording) stopRecording();
    else startRecording();
}

void CustomSpeechHotkeyRecorder::startRecording() {
    // Suspends the global hotkey first, so pressing the current combination is recorded instead of
    // triggering speech; the ShortcutChanged from stopRecording brings it back.
    HotkeyManager::shared().unregister();
    m_isRecording = true;
    // Clears the held-Fn state so a press seen before this session cannot leak into the first
    // recorded combination.
    m_functionKeyDown = false;
    setMessage(QStringLiteral("Hold any modifiers, then press the key. Escape cancels."));
    // Guards against installing the same filter twice.
    if (!m_monitorInstalled) {
        qApp->installEventFilter(this);
        m_monitorInstalled = true;
    }
}

void CustomSpeechHotkeyRecorder::stopRecording() {
    // Taken before the flag is cleared, so ShortcutChanged goes out only when a session really
    // ends, not when clear or hideEvent call this while idle.
    const bool wasRecording = m_isRecording;
    m_isRecording = false;
    if (m_monitorInstalled) {
        qApp->removeEventFilter(this);
        m_monitorInstalled = false;
    }
    refresh();
    // Re-registers the suspended hotkey, also when nothing was saved.
    if (wasRecording) NotificationCenter::defaultCenter().post(QStringLiteral("ShortcutChanged"));
}

void CustomSpeechHotkeyRecorder::clear() {
    // Ends any session first, then returns all three settings to the unrecorded state: key code
    // -1, no modifiers, the not-recorded text.
    stopRecording();
    Defaults& defaults = Defaults::standard();
    defaults.set(kKeyCodeKey, -1);
    defaults.set(kModifiersKey, 0);
    defaults.set(kDisplayKey, kNotRecorded);
    setMessage(QStringLiteral("Combination cleared. Choose another hotkey until you record one."));
    // Only when the custom preset is the active one does clearing change the registered hotkey, so
    // only then is a notification needed.
    if (selectedShortcutIndex() == SpeechHotkeyOption::customId)
        NotificationCenter::defaultCenter().post(QStringLiteral("ShortcutChanged"));
}

void CustomSpeechHotkeyRecorder::handleRecordedKey(const KeyEvent& event) {
    // Escape ends the session without saving, so Escape can never be recorded as the key.
    if (event.keyCode == kEscapeKeyCode) {
        stopRecording();
        return;
    }
    // Any bits outside the hotkey mask are dropped; if none remain, the key is refused and
    // recording continues so the user can try again.
    const quint64 flags = event.modifierFlags & HotkeyManager::hotkeyModifierMask;
    if (flags == 0) {
        setMessage(PlatformTexts::onThisSystem(
            u"Add Control, Option, Command, Shift, or Fn. A bare key would interfere with typing."));
        return;
    }
    // The display text is built from the masked flags, so it shows exactly the modifiers that are
    // stored.
    KeyEvent recorded = event;
    recorded.modifierFlags = flags;
    Defaults& defaults = Defaults::standard();
    defaults.set(kKeyCodeKey, int(event.keyCode));
    defaults.set(kModifiersKey, qint64(flags));
    defaults.set(kDisplayKey, shortcutDisplayText(recorded));
    // Recording also selects the custom preset, so the new combination takes effect when
    // stopRecording posts ShortcutChanged.
    defaults.set(kSelectedShortcutKey, SpeechHotkeyOption::customId);
    setMessage(PlatformTexts::onThisSystem(u"Saved and selected. Arm Hotkey Test below to verify it on this Mac."));
    // Called last, after the settings are written, so the hotkey registered on ShortcutChanged is
    // the new one.
    stopRecording();
}

bool CustomSpeechHotkeyRecorder::eventFilter(QObject* watched, QEvent* event) {
    // While idle, every event passes through untouched.
    if (!m_isRecording) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted here so that no application shortcut fires; the key press follows.
        event->accept();
        return true;
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Releases are consumed as well; only the function key's release matters, ending the
        // held-Fn state.
        if (VirtualKeyMap::isFunctionKey(*key)) m_functionKeyDown = false;
        return true;
    }
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The function key is not reported as a modifier flag, so its press is remembered here
        // until its release and added to the next key.
        if (VirtualKeyMap::isFunctionKey(*key)) {
            m_functionKeyDown = true;  // the Fn stand-in is held like a modifier
            return true;
        }
        // Lone modifier presses and auto-repeats are consumed without recording, so holding Shift
        // and then pressing a key records both once.
        if (VirtualKeyMap::isModifierKey(*key) || key->isAutoRepeat()) return true;
        const std::optional<VirtualKeyMap::Key> virtualKey = VirtualKeyMap::keyOf(*key);
        if (!virtualKey) return true;  // a key the hotkeys cannot register
        KeyEvent recorded;
        recorded.keyCode = virtualKey->keyCode;
        recorded.charactersIgnoringModifiers = virtualKey->charactersIgnoringModifiers;
        // Fn held with Control and a letter, for example, gives that letter with the control flag
        // plus ModifierFlag::function.
        recorded.modifierFlags =
            VirtualKeyMap::modifierFlagsOf(*key) | (m_functionKeyDown ? ModifierFlag::function : 0);
        handleRecordedKey(recorded);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void CustomSpeechHotkeyRecorder::hideEvent(QHideEvent* event) {
    // Hiding the page ends any session, so neither the filter nor the suspended hotkey stays in
    // place unseen.
    stopRecording();
    QWidget::hideEvent(event);
}
