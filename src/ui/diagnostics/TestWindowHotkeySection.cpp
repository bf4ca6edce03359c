/*
 * Builds the hotkey box of the test page: a combo box of speech-hotkey presets, a line naming the
 * gesture to perform, a recorder for a custom combination, the desktop's registration result and a
 * button that arms the HotkeyTest. The preset stored in Defaults drives everything shown. Picking
 * a row writes it, and redraw recomputes every control from it, the HotkeyManager, the
 * AudioRecorder and the test. redraw runs once on construction and again whenever any of those
 * signals a change. The owner reports transcriptions through setTranscribing, and the small
 * accessors read the shown state back.
 */
#include "ui/diagnostics/TestWindowHotkeySection.h"

#include "capture/AudioRecorder.h"
#include "diagnostics/HotkeyTest.h"
#include "diagnostics/TestWindowModel.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace PreferencesStyle;

namespace {
// Defaults key for the chosen preset id; redraw also listens for it, so a change made elsewhere
// moves the picker too.
const QString kPresetKey = QStringLiteral("SelectedShortcutIndex");

// Secondary-toned, word-wrapped label at 80% of its inherited size, so 13 pt becomes 10.4 pt. The
// accessible name comes from the first text, so a caller that sets text later must set the name
// again, as redraw does for m_advice.
ToneLabel* caption2(const QString& text, QWidget* parent) {
    auto* label = new ToneLabel(text, NamedColor::Secondary, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.8);
    label->setFont(f);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

// Checks that the key exists before reading it, so a preset never chosen yields
// SpeechHotkeyOption::defaultId rather than whatever integer() gives for a missing key.
qint64 storedPreset() {
    const Defaults& store = Defaults::standard();
    return store.object(kPresetKey).isValid() ? store.integer(kPresetKey) : SpeechHotkeyOption::defaultId;
}
}  // namespace

TestWindowHotkeySection::TestWindowHotkeySection(QWidget* parent) : QWidget(parent) {
    // Parented to this section and wired to the shared hotkey manager and recorder it exercises.
    m_test = new HotkeyTest(HotkeyManager::shared(), AudioRecorder::shared(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 0);
    layout->setSpacing(8);

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = new QLabel(QStringLiteral("Speech-recognition hotkey"), this);
    m_picker = new QComboBox(this);
    m_picker->setAccessibleName(QStringLiteral("Speech-recognition hotkey"));
    pickerLabel->setBuddy(m_picker);
    // Each row's data is read as a preset id, both by presetChosen (itemData) and by redraw
    // (findData).
    speechHotkeyOptionRows(m_picker);
    // activated fires only on user choice, never for the setCurrentIndex in redraw, so syncing the
    // picker cannot write the preset back.
    connect(m_picker, &QComboBox::activated, this, &TestWindowHotkeySection::presetChosen);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(m_picker, 1);
    layout->addLayout(pickerRow);

    m_gesture = PreferencesStyle::gestureLine(this);
    layout->addWidget(m_gesture);

    // Recorder and its caption, made visible by redraw only while the custom preset is stored.
    m_customBlock = new QWidget(this);
    auto* custom = new QVBoxLayout(m_customBlock);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->addWidget(new CustomSpeechHotkeyRecorder(m_customBlock));
    custom->addWidget(caption2(PlatformTexts::onThisSystem(u"Record a combination, then arm the test. Capturing keys "
                                                           u"does not prove macOS will deliver them globally."),
                               m_customBlock));
    layout->addWidget(m_customBlock);
    layout->addWidget(caption2(QStringLiteral("One global hotkey controls whichever provider is Live; you are testing "
                                              "the selected provider and that same hotkey together."),
                               this));

    auto* registrationRow = new QHBoxLayout;
    m_registrationSymbol = new SymbolView(QStringLiteral("checkmark.circle"), NamedColor::Secondary, 14, this);
    m_registration = caption(QString(), this);
    registrationRow->addWidget(m_registrationSymbol, 0, Qt::AlignTop);
    registrationRow->addWidget(m_registration, 1);
    layout->addLayout(registrationRow);

    auto* testRow = new QHBoxLayout;
    m_arm = new QPushButton(this);
    // Neither default nor auto-default, so pressing Enter elsewhere in the window does not arm the
    // test.
    m_arm->setDefault(false);
    m_arm->setAutoDefault(false);
    connect(m_arm, &QPushButton::clicked, m_test, &HotkeyTest::toggle);
    m_status = new ToneLabel(QString(), NamedColor::Secondary, this);
    m_status->setFont(PreferencesStyle::font(FontRole::Caption, m_status->font()));
    m_status->setWordWrap(true);
    testRow->addWidget(m_arm, 0, Qt::AlignTop);
    testRow->addWidget(m_status, 1);
    layout->addLayout(testRow);
    m_advice = caption2(QString(), this);
    layout->addWidget(m_advice);

    HotkeyManager& hotkeys = HotkeyManager::shared();
    // Every source the shown state depends on triggers a full redraw; redraw recomputes
    // everything, so repeated signals only repaint.
    connect(&hotkeys, &HotkeyManager::registrationMessageChanged, this, &TestWindowHotkeySection::redraw);
    connect(&hotkeys, &HotkeyManager::registrationSucceededChanged, this, &TestWindowHotkeySection::redraw);
    connect(&hotkeys, &HotkeyManager::desktopBindingChanged, this, &TestWindowHotkeySection::redraw);
    connect(&AudioRecorder::shared(), &AudioRecorder::isRecordingChanged, this, &TestWindowHotkeySection::redraw);
    connect(m_test, &HotkeyTest::statusChanged, this, &TestWindowHotkeySection::redraw);
    connect(m_test, &HotkeyTest::armedChanged, this, &TestWindowHotkeySection::redraw);
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        // Custom-combination keys share this prefix, so recording a new combination refreshes the
        // gesture line as well.
        if (key == kPresetKey || key.startsWith(QLatin1String("CustomSpeechHotkey"))) redraw();
    });
    // First fill; no signal fires until something changes.
    redraw();
}

// Re-picking the stored preset returns before the test is told anything. Otherwise the write to
// Defaults triggers redraw through valueChanged, and then the test hears of the new shortcut.
void TestWindowHotkeySection::presetChosen(int index) {
    const int preset = m_picker->itemData(index).toInt();
    if (preset == storedPreset()) return;
    Defaults::standard().set(kPresetKey, preset);
    m_test->shortcutSelected();
}

// The owning view calls this as transcriptions start and end; redraw uses the flag to lock the
// picker and arm button.
void TestWindowHotkeySection::setTranscribing(bool transcribing) {
    m_transcribing = transcribing;
    redraw();
}

void TestWindowHotkeySection::redraw() {
    const qint64 preset = storedPreset();
    // Refreshes which rows are marked unavailable before the current row is selected.
    markUnavailableSpeechHotkeys(m_picker);
    {
        const QSignalBlocker blocker(m_picker);
        // With the signals blocked, selecting the row emits nothing. A preset with no row gives
        // findData -1, leaving the combo with no current item.
        m_picker->setCurrentIndex(m_picker->findData(int(preset)));
    }
    // Recording or a pending transcription locks both the picker and the arm button. Each source
    // calls redraw when it changes, so the lock lifts on its own.
    const bool busy = AudioRecorder::shared().isRecording() || m_transcribing;
    m_picker->setEnabled(!busy);

    const SpeechHotkeyOption& option = SpeechHotkeyOption::option(int(preset));
    // Where a desktop bound the hotkey, its keys are the ones to press; where it bound none,
    // no keys are named.
    const std::optional<QString> boundKeys = HotkeyManager::shared().keysForSteps();
    // With keys bound, stepsWithKeys puts the bound key names into the preset's steps; without,
    // the preset's plain steps are used. Either way the suffix follows, then any note after one
    // space.
    QString gesture = (boundKeys ? SpeechHotkeyOption::stepsWithKeys(option.id, *boundKeys) : option.steps) +
                      QStringLiteral(" → text appears here.");
    if (option.note) gesture += u' ' + *option.note;
    m_gesture->setText(gesture);
    m_gesture->setAccessibleName(gesture);
    // A preset that cannot work here has no steps to follow: the registration line says why.
    // Nor do keys another program holds: the registration line says so in their place.
    m_gesture->setVisible(!speechHotkeyUnavailableReason(int(preset)) && !speechHotkeyKeysHeld(int(preset)));
    // The advice depends on whether the default preset's keys are held, whatever preset is
    // selected.
    const QString advice = TestWindowModel::hotkeyTestAdvice(speechHotkeyKeysHeld(SpeechHotkeyOption::defaultId));
    m_advice->setText(advice);
    m_advice->setAccessibleName(advice);
    m_customBlock->setVisible(preset == SpeechHotkeyOption::customId);

    // The icon follows whether the registration worked, whatever its wording.
    const HotkeyManager& hotkeys = HotkeyManager::shared();
    // The symbol and colour pair flips together: checkmark and secondary when registered, triangle
    // and orange otherwise.
    const bool registered = hotkeys.registrationSucceeded();
    m_registrationSymbol->setSymbol(registered ? QStringLiteral("checkmark.circle")
                                               : QStringLiteral("exclamationmark.triangle"),
                                    registered ? NamedColor::Secondary : NamedColor::Orange);
    m_registration->setText(hotkeys.registrationMessage());
    m_registration->setAccessibleName(hotkeys.registrationMessage());

    m_arm->setText(m_test->isArmed() ? QStringLiteral("End Hotkey Test") : QStringLiteral("Arm Hotkey Test"));
    m_arm->setAccessibleName(m_arm->text());
    // Same busy lock as the picker, so the test cannot be armed mid-recording.
    m_arm->setEnabled(!busy);
    m_status->setText(m_test->status());
    m_status->setAccessibleName(m_test->status());
    // Green only when HotkeyTest classifies the current status text as a success.
    m_status->setTone(HotkeyTest::isSuccessStatus(m_test->status()) ? NamedColor::Green : NamedColor::Secondary);
}

// These accessors read back what redraw set. isVisibleTo(this) reports that state even while the
// section itself is hidden.
QString TestWindowHotkeySection::gestureText() const { return m_gesture->text(); }
bool TestWindowHotkeySection::showsGesture() const { return m_gesture->isVisibleTo(this); }
QString TestWindowHotkeySection::adviceText() const { return m_advice->text(); }
QString TestWindowHotkeySection::registrationSymbol() const { return m_registrationSymbol->symbol(); }
bool TestWindowHotkeySection::statusIsGreen() const { return m_status->tone() == NamedColor::Green; }
bool TestWindowHotkeySection::showsRecorder() const { return m_customBlock->isVisibleTo(this); }
