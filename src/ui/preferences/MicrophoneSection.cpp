/*
 * Builds the microphone panel, whose every widget is worked out from AudioRecorder::shared() and
 * PreferencesView. Signals from both objects call the redraw methods, and each redraw rebuilds its
 * widgets from the current values through the AudioVocabularyTexts helpers, so the order in which
 * signals arrive does not matter. User actions go back through the view's setters and the
 * recorder's startMonitoring and stopMonitoring. Device lookups run through MainQueue away from
 * the GUI thread, at most one at a time. The constructor ends by calling each redraw once, so the
 * first frame is right before any signal arrives.
 */
#include "ui/preferences/MicrophoneSection.h"

#include "capture/AudioRecorder.h"
#include "platform/AudioDevices.h"
#include "platform/MainQueue.h"
#include "ui/preferences/AudioInputLevelMeter.h"
#include "ui/preferences/AudioVocabularyTexts.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/controls/SymbolIcon.h"
#include "platform/PlatformTexts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AudioVocabularyTexts;
using PreferencesStyle::NamedColor;

namespace {
// Returns a ToneLabel typed as QLabel. redrawMeterState, redrawLevels and redrawStatus later
// static_cast m_stateText, m_verdict and m_status back to ToneLabel, which holds only because
// those labels are made here.
QLabel* toneLabel(const QString& text, NamedColor tone, QWidget* parent) {
    return new PreferencesStyle::ToneLabel(text, tone, parent);
}
}  // namespace

MicrophoneSection::MicrophoneSection(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    AudioRecorder& recorder = AudioRecorder::shared();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    // Header: title, meter state, meter button.
    auto* header = new QHBoxLayout;
    header->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Input Microphone"), this));
    header->addStretch();
    m_stateSymbol = new SymbolView(QStringLiteral("circle.fill"), NamedColor::Secondary, 8, this);
    header->addWidget(m_stateSymbol);
    m_stateText = toneLabel(QString(), NamedColor::Secondary, this);
    QFont stateFont = PreferencesStyle::font(PreferencesStyle::FontRole::Caption, m_stateText->font());
    stateFont.setWeight(QFont::DemiBold);
    m_stateText->setFont(stateFont);
    m_stateText->setAccessibleName(QStringLiteral("Meter state"));
    header->addWidget(m_stateText);
    m_meterButton = new QPushButton(this);
    m_meterButton->setToolTip(QStringLiteral(
        "Temporarily turn the microphone level meter on or off. It stops automatically when you leave this panel."));
    m_meterButton->setAccessibleName(QStringLiteral("Level meter"));
    connect(m_meterButton, &QPushButton::clicked, this, &MicrophoneSection::toggleLevelMeter);
    header->addWidget(m_meterButton);
    stack->addLayout(header);

    // The microphone menu: writes the setting only when the user picks a row.
    m_menu = new QComboBox(this);
    m_menu->setAccessibleName(QStringLiteral("Input Microphone"));
    m_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_menu->setMinimumContentsLength(12);
    // activated fires only when the user picks a row, not for the programmatic clear and
    // setCurrentIndex in redrawMenu. The index check skips -1.
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        // The item data is the device ID that redrawMenu stored with addItem.
        if (index >= 0) m_view.setSelectedMicrophoneID(m_menu->itemData(index).toString());
    });
    stack->addWidget(m_menu);
    stack->addWidget(PreferencesStyle::caption(
        PlatformTexts::onThisSystem(u"This is The Vellicor's microphone. It stays selected when you switch between "
                                    u"Apple, Google, Meta, OpenAI, and Local Whisper."),
        this));

    // Meter block.
    auto* meterBlock = new QVBoxLayout;
    meterBlock->setContentsMargins(0, 4, 0, 0);
    meterBlock->setSpacing(4);
    auto* calibration = new QHBoxLayout;
    calibration->setSpacing(8);
    QLabel* calibrationTitle = PreferencesStyle::caption(QStringLiteral("Microphone Calibration:"), this);
    calibrationTitle->setWordWrap(false);
    calibration->addWidget(calibrationTitle);
    calibration->addStretch();
    m_verdict = toneLabel(QString(), NamedColor::Secondary, this);
    QFont verdictFont = m_verdict->font();
    verdictFont.setPointSizeF(10);
    verdictFont.setBold(true);
    m_verdict->setFont(verdictFont);
    m_verdict->setAccessibleName(QStringLiteral("Microphone calibration"));
    calibration->addWidget(m_verdict);
    meterBlock->addLayout(calibration);
    m_meter = new AudioInputLevelMeter(this);
    m_meter->setSegmentCount(24);
    m_meter->setFixedHeight(14);
    meterBlock->addWidget(m_meter);
    m_status = toneLabel(QString(), NamedColor::Secondary, this);
    m_status->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption, m_status->font()));
    m_status->setWordWrap(true);
    m_status->setAccessibleName(QStringLiteral("Meter status"));
    meterBlock->addWidget(m_status);
    stack->addLayout(meterBlock);
    stack->addWidget(PreferencesStyle::caption(
        QStringLiteral("The level meter uses the microphone only while it is switched on in this panel. Leaving Audio & "
                       "Vocabulary turns it off and releases the audio engine."),
        this));

    // Recoverable recordings.
    auto* recoverable = new QHBoxLayout;
    recoverable->setSpacing(8);
    auto* open = new QPushButton(QStringLiteral("Open Recoverable Recordings\u2026"), this);
    open->setToolTip(QStringLiteral("Show recordings retained after an incomplete or failed transcription"));
    open->setAccessibleName(QStringLiteral("Open Recoverable Recordings"));
    connect(open, &QPushButton::clicked, this, [this] { m_view.openRecoverableRecordingsFolder(); });
    recoverable->addWidget(open);
    m_deleteButton = new QPushButton(QStringLiteral("Delete All\u2026"), this);
    m_deleteButton->setAccessibleName(QStringLiteral("Delete All Recoverable Recordings"));
    m_deleteButton->setProperty("destructive", true);
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { m_view.presentDeleteRecoveriesDialog(); });
    recoverable->addWidget(m_deleteButton);
    m_recoverable = PreferencesStyle::caption(QString(), this);
    QFont smaller = m_recoverable->font();
    // The count line is drawn at 92% of the caption size.
    smaller.setPointSizeF(smaller.pointSizeF() * 0.92);
    m_recoverable->setFont(smaller);
    m_recoverable->setAccessibleName(QStringLiteral("Recoverable recordings"));
    // Stretch 1 gives the count text all the room left beside the two buttons.
    recoverable->addWidget(m_recoverable, 1);
    stack->addLayout(recoverable);

    connect(&view, &PreferencesView::availableMicsChanged, this, &MicrophoneSection::redrawMenu);
    // A new selection redraws the menu and then moves a running meter to the new device.
    connect(&view, &PreferencesView::selectedMicrophoneIDChanged, this, [this] {
        redrawMenu();
        handleMicrophoneChange();
    });
    connect(&view, &PreferencesView::microphoneMeterRequestedChanged, this, &MicrophoneSection::redrawMeterState);
    // Recording disables the meter and delete buttons and lights the meter, so all three parts
    // must be redrawn.
    connect(&recorder, &AudioRecorder::isRecordingChanged, this, [this] {
        redrawMeterState();
        redrawLevels();
        redrawRecoverable();
    });
    connect(&recorder, &AudioRecorder::isMonitoringChanged, this, [this] {
        redrawMeterState();
        redrawLevels();
        redrawStatus();
    });
    connect(&recorder, &AudioRecorder::inputVolumeChanged, this, &MicrophoneSection::redrawLevels);
    connect(&recorder, &AudioRecorder::inputPeakChanged, this, &MicrophoneSection::redrawLevels);
    connect(&recorder, &AudioRecorder::activeInputNameChanged, this, &MicrophoneSection::redrawStatus);
    connect(&recorder, &AudioRecorder::lastErrorMessageChanged, this, [this] {
        redrawStatus();
        handleRecorderError();
    });
    connect(&recorder, &AudioRecorder::recoverableRecordingCountChanged, this, &MicrophoneSection::redrawRecoverable);
    connect(&recorder, &AudioRecorder::recoverableRecordingBytesChanged, this, &MicrophoneSection::redrawRecoverable);
    // A microphone plugged in or out while the page is open is listed (or dropped) at once.
    connect(&AudioDevices::shared(), &AudioDevices::devicesChanged, this, &MicrophoneSection::refreshDevicesInBackground);

    // Draws the current state once, since no signal has fired yet.
    redrawMenu();
    redrawMeterState();
    redrawLevels();
    redrawStatus();
    redrawRecoverable();
}

void MicrophoneSection::toggleLevelMeter() {
    AudioRecorder& recorder = AudioRecorder::shared();
    // Starts only when neither the recorder is monitoring nor a request is stored. Every other
    // case takes the stop branch and clears both: for example, a stored request whose start never
    // took effect is cleared by one press.
    if (!recorder.isMonitoring() && !m_view.microphoneMeterRequested()) {
        m_view.setMicrophoneMeterRequested(true);
        // Monitors the microphone the view has stored, not the one showing in the menu.
        recorder.startMonitoring(m_view.selectedMicrophoneID());
        return;
    }
    m_view.setMicrophoneMeterRequested(false);
    recorder.stopMonitoring();
}

// Clears the stored request only when an error message is present and monitoring is not running,
// so an error that arrives while monitoring runs leaves the button alone.
void MicrophoneSection::handleRecorderError() {
    // A start that failed (access refused, no engine) turns the button back to "Start Meter".
    if (AudioRecorder::shared().lastErrorMessage() && !AudioRecorder::shared().isMonitoring())
        m_view.setMicrophoneMeterRequested(false);
}

// Calls startMonitoring again with the new ID only when a meter was requested; otherwise choosing
// a microphone never opens it.
void MicrophoneSection::handleMicrophoneChange() {
    // A running meter follows the newly chosen microphone.
    if (m_view.microphoneMeterRequested()) AudioRecorder::shared().startMonitoring(m_view.selectedMicrophoneID());
}

// m_refreshPending allows only one lookup at a time: device changes that arrive while a lookup is
// pending start no second one. Only the main-thread callback clears the flag.
void MicrophoneSection::refreshDevicesInBackground() {
    // The device list is a sound-server round trip: never on the GUI thread.
    if (m_refreshPending) return;
    m_refreshPending = true;
    // The QPointer turns the result callback into a no-op if the section is destroyed before the
    // lookup returns.
    QPointer<MicrophoneSection> self(this);
    // The lookup closure goes to MainQueue for the SoundServer peer, and its result is posted back
    // with MainQueue::async before it touches any widget or view state.
    MainQueue::runWaitingOn(MainQueue::Peer::SoundServer, [self] {
        const QList<MicrophoneDevice> mics = AudioRecorder::inputDevices();
        MainQueue::async([self, mics] {
            if (!self) return;
            self->m_refreshPending = false;
            // The menu itself is redrawn when the view signals availableMicsChanged.
            self->m_view.setAvailableMics(mics);
        });
    });
}

void MicrophoneSection::redrawMenu() {
    const QList<MicrophoneDevice> rows = microphoneRows(m_view.availableMics());
    // Blocks the menu's signals while it is emptied and refilled, so listeners do not see the
    // transient index changes.
    const QSignalBlocker blocker(m_menu);
    m_menu->clear();
    for (const MicrophoneDevice& row : rows) m_menu->addItem(row.name, row.id);
    // A stored microphone that is not listed stays stored; the menu then marks no row.
    m_menu->setCurrentIndex(microphoneRowIndex(rows, m_view.selectedMicrophoneID()));
}

void MicrophoneSection::redrawMeterState() {
    const AudioRecorder& recorder = AudioRecorder::shared();
    // Recording shows red, a running meter green, and anything else the secondary colour.
    const MeterState state = meterState(recorder.isRecording(), recorder.isMonitoring());
    const NamedColor tone = state == MeterState::recording ? NamedColor::Red
                            : state == MeterState::on      ? NamedColor::Green
                                                           : NamedColor::Secondary;
    m_stateSymbol->setSymbol(QStringLiteral("circle.fill"), tone);
    m_stateText->setText(meterStateText(state));
    static_cast<PreferencesStyle::ToneLabel*>(m_stateText)->setTone(tone);
    // The title depends on both the recorder's monitoring state and the stored request.
    m_meterButton->setText(meterButtonTitle(recorder.isMonitoring(), m_view.microphoneMeterRequested()));
    // The meter cannot be toggled while a recording is in progress.
    m_meterButton->setEnabled(!recorder.isRecording());
}

void MicrophoneSection::redrawLevels() {
    const AudioRecorder& recorder = AudioRecorder::shared();
    // The verdict uses both the peak and the current volume. Clipping is red, optimal is green and
    // any other verdict is secondary.
    const Verdict verdict = calibrationVerdict(recorder.inputPeak(), recorder.inputVolume());
    m_verdict->setText(verdictText(verdict));
    static_cast<PreferencesStyle::ToneLabel*>(m_verdict)
        ->setTone(verdict == Verdict::clipping  ? NamedColor::Red
                  : verdict == Verdict::optimal ? NamedColor::Green
                                                : NamedColor::Secondary);
    // The bar is lit while the meter runs or while a recording runs.
    m_meter->setState(recorder.inputVolume(), recorder.isMonitoring() || recorder.isRecording());
}

void MicrophoneSection::redrawStatus() {
    const AudioRecorder& recorder = AudioRecorder::shared();
    const auto line = statusLine(recorder.lastErrorMessage(), recorder.isMonitoring(), recorder.activeInputName());
    // The label is hidden when statusLine has nothing to say, and its old text is then left as it
    // was.
    m_status->setVisible(line.has_value());
    if (!line) return;
    m_status->setText(line->text);
    static_cast<PreferencesStyle::ToneLabel*>(m_status)->setTone(line->isError ? NamedColor::Red : NamedColor::Secondary);
}

void MicrophoneSection::redrawRecoverable() {
    const AudioRecorder& recorder = AudioRecorder::shared();
    m_recoverable->setText(recoverableFilesText(recorder.recoverableRecordingCount(), recorder.recoverableRecordingBytes()));
    // Delete is enabled only when recordings exist and nothing is being recorded.
    m_deleteButton->setEnabled(recorder.recoverableRecordingCount() > 0 && !recorder.isRecording());
}
