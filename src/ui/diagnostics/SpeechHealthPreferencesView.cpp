/*
 * Builds the Speech Health preferences page: label/value rows grouped under Microphone,
 * Recognition and memory, and Compatibility, then Voice Control guidance, desktop settings
 * buttons, and the support report. Each value label is stored in m_rows under its row's label
 * text, and every later redraw finds it through setRow by that same text. Rows from in-process
 * objects and settings are drawn at once by redrawApplicationRows. Rows that need the sound
 * server, the device list or the password store wait for readSystemFacts, which reads in the
 * background and hands its answer back to the main queue, where redrawSystemRows draws it. Signals
 * from the recorder, Whisper client, hotkeys, key route, settings and devices start these redraws,
 * and the export and report paths use QPointer guards for objects that may be gone.
 */
#include "hotkeys/SpeechHotkeyOption.h"
#include "ui/diagnostics/SpeechHealthPreferencesView.h"

#include "capture/AudioRecorder.h"
#include "diagnostics/SupportReportSources.h"
#include "diagnostics/VocabularyExport.h"
#include "engines/local/LocalWhisperClient.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/AudioDevices.h"
#include "platform/Defaults.h"
#include "platform/KeySynthesizer.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "platform/SystemSettingsLinks.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/diagnostics/SupportReportPreview.h"

#include <QFileDialog>
#include <algorithm>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace PreferencesStyle;

namespace {
// Every group builds its own grid, so a fixed width for the name column is what keeps the value
// columns of different groups aligned.
constexpr int kLabelColumnWidth = 135;

// The row of the on-device engine, under the name of what runs here.
QString onDeviceRow() { return PlatformTexts::engineDisplayName(u"Apple Speech"); }
// The row that says whether the sound server answers, where no one grants a permission.
QString soundServerRow() { return PlatformTexts::onThisSystem(u"Permission"); }

// The accessible name is set from the starting text only, so callers that change the text later
// set the accessible name again, as the redraw code does.
ToneLabel* wrappingCaption(const QString& text, NamedColor tone, QWidget* parent) {
    auto* label = new ToneLabel(text, tone, parent);
    label->setFont(PreferencesStyle::font(FontRole::Caption, label->font()));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

// With autoDefault off, the button never becomes the one Return presses. The accessible name drops
// the ellipsis, so "Generate Support Report…" is read as "Generate Support Report". The text is
// copied into name because QString::remove changes the string in place.
QPushButton* borderedButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    QString name = text;
    button->setAccessibleName(name.remove(QStringLiteral("…")));
    return button;
}

// Keys whose change alters a row drawn from the settings.
bool affectsRows(const QString& key) {
    // Built once on first call. It holds only settings that the row text depends on, so unrelated
    // setting changes cause no redraw.
    static const QStringList keys = {QStringLiteral("SelectedMicrophoneID"), QStringLiteral("SelectedShortcutIndex"),
                                     QStringLiteral("TranscriptionEngine"), QStringLiteral("WhisperModelVariant"),
                                     QStringLiteral("CustomSpeechHotkeyDisplay")};
    // The prefix match covers one key per model variant, for example any key beginning
    // "WhisperModelInstalled.".
    return keys.contains(key) || key.startsWith(QLatin1String("WhisperModelInstalled."));
}
}  // namespace

SpeechHealthPreferencesView::SpeechHealthPreferencesView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Speech Health"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    page->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Speech Health"), this);
    QFont titleFont = PreferencesStyle::font(FontRole::Title2, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    page->addWidget(title);
    auto* intro = new ToneLabel(QStringLiteral("A factual view of what The Vellicor can verify. The microphone is opened "
                                               "only for recording or while you explicitly run the level meter in Audio "
                                               "& Vocabulary."),
                                NamedColor::Secondary, this);
    intro->setFont(PreferencesStyle::font(FontRole::Callout, intro->font()));
    intro->setWordWrap(true);
    page->addWidget(intro);

    // Microphone.
    QVBoxLayout* box = nullptr;
    // addGroup writes the new group's layout into box, and the lines that follow fill that layout.
    addGroup(page, QStringLiteral("Microphone"), &box);
    auto* grid = new QGridLayout;
    box->addLayout(grid);
    // These strings are also the keys of m_rows. Redraw code must pass the exact same text,
    // including the text computed by soundServerRow(), or setRow finds no row and does nothing.
    for (const QString& label : {soundServerRow(), QStringLiteral("Microphones"), QStringLiteral("Selected input"),
                                 QStringLiteral("Current activity"), QStringLiteral("Measured format"),
                                 QStringLiteral("Last event"), QStringLiteral("Automatic recoveries")})
        addRow(grid, label);
    // Starts empty. redrawApplicationRows fills the caption and shows or hides the whole block, so
    // the warning icon is hidden together with the text.
    m_captureError = wrappingCaption(QString(), NamedColor::Orange, this);
    m_captureErrorBlock = new QWidget(this);
    auto* errorRow = new QHBoxLayout(m_captureErrorBlock);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), NamedColor::Orange, 14, this), 0,
                        Qt::AlignTop);
    errorRow->addWidget(m_captureError, 1);
    box->addWidget(m_captureErrorBlock);

    // Recognition and memory.
    addGroup(page, QStringLiteral("Recognition and memory"), &box);
    grid = new QGridLayout;
    box->addLayout(grid);
    // The password store keeps the cloud engines' keys.
    for (const QString& label : {QStringLiteral("Selected engine"), onDeviceRow(), QStringLiteral("Local Whisper"),
                                 QStringLiteral("Password store")})
        addRow(grid, label);
    m_releaseBlock = new QWidget(this);
    auto* release = new QVBoxLayout(m_releaseBlock);
    release->setContentsMargins(0, 4, 0, 0);
    auto* releaseButton = borderedButton(QStringLiteral("Release Whisper Memory Now"), m_releaseBlock);
    releaseButton->setToolTip(QStringLiteral("Unload the in-memory Whisper model. Its downloaded files stay installed "
                                             "and it reloads when needed."));
    // The lambda captures nothing and acts on the shared client, so the button does not depend on
    // this view's state.
    connect(releaseButton, &QPushButton::clicked, this, [] {
        LocalWhisperClient::shared().releaseModel(QStringLiteral("Local Whisper memory was released manually."));
    });
    release->addWidget(releaseButton, 0, Qt::AlignLeft);
    release->addWidget(wrappingCaption(
        PlatformTexts::onThisSystem(u"Optional: this immediately unloads Whisper from RAM, but keeps the downloaded "
                                    u"model installed. The Vellicor already releases it after ten idle minutes or when "
                                    u"macOS reports memory pressure. The next Whisper transcription reloads the model "
                                    u"and may take a moment longer."),
        NamedColor::Secondary, m_releaseBlock));
    box->addWidget(m_releaseBlock);

    // Compatibility.
    addGroup(page, QStringLiteral("Compatibility"), &box);
    grid = new QGridLayout;
    box->addLayout(grid);
    for (const char* label : {"Vellicor shortcut", "Hotkey status", "Paste keystroke"})
        addRow(grid, QString::fromLatin1(label));
    auto* verdictRow = new QHBoxLayout;
    m_verdictSymbol = new SymbolView(QStringLiteral("checkmark.circle"), NamedColor::Secondary, 14, this);
    m_verdictText = wrappingCaption(QString(), NamedColor::Secondary, this);
    m_verdictSymbol->setObjectName(QStringLiteral("shortcutVerdictSymbol"));
    m_verdictText->setObjectName(QStringLiteral("shortcutVerdict"));
    verdictRow->addWidget(m_verdictSymbol, 0, Qt::AlignTop);
    verdictRow->addWidget(m_verdictText, 1);
    box->addLayout(verdictRow);
    box->addWidget(wrappingCaption(
        PlatformTexts::onThisSystem(u"Apple Dictation, Voice Control, meeting apps, and Xcode may also use speech or "
                                    u"modifier keys. The Vellicor does not alter their settings and releases its "
                                    u"microphone whenever capture and an explicitly enabled meter are both idle."),
        NamedColor::Secondary, this));

    // Voice Control and Vocal Shortcuts. Where the desktop lacks these features, the guidance
    // that cannot apply is left out (an empty text) and the vocabulary export still serves.
    using PlatformTexts::onThisSystem;
    addGroup(page, onThisSystem(u"Voice Control and Vocal Shortcuts"), &box);
    const std::pair<QString, NamedColor> guidance[] = {
        {onThisSystem(
             u"Voice Control can trigger Vellicor without moving focus away from the field where you are writing."),
         NamedColor::Secondary},
        {onThisSystem(
             u"In Voice Control → Commands, add a custom command such as “Vellicor start or stop.” Choose Press "
             u"Keyboard Shortcut as its action, then press Control–Option–Space. Use a phrase of at least two words "
             u"so ordinary dictation is less likely to trigger it."),
         NamedColor::Primary},
        {onThisSystem(
             u"Vocal Shortcuts can also learn a spoken phrase on Apple silicon. Voice Control's Press Keyboard "
             u"Shortcut action is the recommended Vellicor connection because it leaves focus in the text field where "
             u"you are working."),
         NamedColor::Secondary},
        {onThisSystem(
             u"Voice Control uses its own vocabulary. Export Vellicor's terms below, then import the text file in "
             u"Voice Control → Vocabulary. Voice Control can also record a pronunciation for difficult names such as "
             u"Orlo."),
         NamedColor::Secondary},
    };
    for (const auto& [text, tone] : guidance) {
        if (!text.isEmpty()) box->addWidget(wrappingCaption(text, tone, this));
    }
    auto* exportRow = new QHBoxLayout;
    // settingsButton hides the button where the pane cannot be opened.
    QPushButton* voiceControl = settingsButton(QStringLiteral("Open Voice Control Settings…"),
                                               SystemSettingsLinks::Pane::voiceControl);
    exportRow->addWidget(voiceControl);
    auto* exportButton = borderedButton(PlatformTexts::onThisSystem(u"Export Vocabulary for Voice Control…"), this);
    connect(exportButton, &QPushButton::clicked, this, &SpeechHealthPreferencesView::exportVocabulary);
    exportRow->addWidget(exportButton);
    exportRow->addStretch(1);
    box->addLayout(exportRow);
    m_exportMessageLabel = wrappingCaption(QString(), NamedColor::Secondary, this);
    // Stays hidden until an export attempt produces a message.
    m_exportMessageLabel->hide();
    box->addWidget(m_exportMessageLabel);

    // The desktop's settings tools, offered only where this machine has them.
    auto* settingsCaption = wrappingCaption(PlatformTexts::onThisSystem(u"Apple Settings"), NamedColor::Secondary, this);
    settingsCaption->setObjectName(QStringLiteral("desktopSettingsHeading"));
    QFont captionFont = settingsCaption->font();
    captionFont.setWeight(QFont::DemiBold);
    settingsCaption->setFont(captionFont);
    page->addWidget(settingsCaption);
    auto* settingsRow = new QHBoxLayout;
    QPushButton* settingsButtons[] = {
        settingsButton(PlatformTexts::onThisSystem(u"Microphone Permission…"), SystemSettingsLinks::Pane::sound),
        settingsButton(PlatformTexts::onThisSystem(u"Dictation Settings…"), SystemSettingsLinks::Pane::keyboard),
        settingsButton(QStringLiteral("Voice Control…"), SystemSettingsLinks::Pane::voiceControl),
    };
    for (QPushButton* button : settingsButtons) settingsRow->addWidget(button);
    settingsRow->addStretch(1);
    // A heading over no button would promise tools this machine does not have.
    settingsCaption->setVisible(
        std::ranges::any_of(settingsButtons, [](const QPushButton* button) { return !button->isHidden(); }));
    // Refresh runs both paths: the immediate application rows and a new background read of system
    // facts.
    auto* refresh = borderedButton(QStringLiteral("Refresh Status"), this);
    refresh->setToolTip(PlatformTexts::onThisSystem(u"Read the current permission, microphone, recognition, memory, "
                                                    u"and shortcut status again. This does not change any setting."));
    connect(refresh, &QPushButton::clicked, this, &SpeechHealthPreferencesView::refreshStatus);
    settingsRow->addWidget(refresh);
    page->addLayout(settingsRow);

    // Support.
    addGroup(page, QStringLiteral("Support"), &box);
    box->addWidget(wrappingCaption(
        QStringLiteral("Generate a technical report you can inspect before sharing. It excludes transcript text, audio, "
                       "API keys, clipboard contents, usernames, hostnames, and file paths."),
        NamedColor::Secondary, this));
    m_reportButton = borderedButton(QStringLiteral("Generate Support Report…"), this);
    connect(m_reportButton, &QPushButton::clicked, this, &SpeechHealthPreferencesView::generateSupportReport);
    box->addWidget(m_reportButton, 0, Qt::AlignLeft);
    page->addStretch(1);

    // Redraw on every published change the rows show.
    AudioRecorder& recorder = AudioRecorder::shared();
    // All six recorder signals go to the same slot. Any one of them redraws every application row,
    // not only the row it concerns.
    for (auto signal : {&AudioRecorder::activityChanged, &AudioRecorder::activeSampleRateChanged,
                        &AudioRecorder::activeChannelCountChanged, &AudioRecorder::lastStatusMessageChanged,
                        &AudioRecorder::lastErrorMessageChanged, &AudioRecorder::recoveryCountChanged})
        connect(&recorder, signal, this, &SpeechHealthPreferencesView::redrawApplicationRows);
    LocalWhisperClient& whisper = LocalWhisperClient::shared();
    connect(&whisper, &LocalWhisperClient::loadedVariantChanged, this,
            &SpeechHealthPreferencesView::redrawApplicationRows);
    HotkeyManager& hotkeys = HotkeyManager::shared();
    connect(&hotkeys, &HotkeyManager::registrationMessageChanged, this,
            &SpeechHealthPreferencesView::redrawApplicationRows);
    // A change of the key route changes the Paste keystroke row. That row reads KeySynthesizer
    // directly, so the notification's contents are not used.
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(KeySynthesizer::routeChangedNotification), this,
                                                    [this](const Notification&) { redrawApplicationRows(); });
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        if (affectsRows(key)) redrawApplicationRows();
    });
    // A device change reruns the background read instead of only redrawing, because the microphone
    // list and the selected input's name come from the system facts.
    connect(&AudioDevices::shared(), &AudioDevices::devicesChanged, this, &SpeechHealthPreferencesView::readSystemFacts);

    // Application rows are drawn at once. Until the first background answer arrives, the system
    // rows show "Checking…".
    refreshStatus();
}

// The object name equals the visible text, so a button can be found by its label. Visibility is
// set here before the page is shown, which lets the constructor's isHidden check see which panes
// are available.
QPushButton* SpeechHealthPreferencesView::settingsButton(const QString& text, SystemSettingsLinks::Pane pane) {
    auto* button = borderedButton(text, this);
    button->setObjectName(text);
    button->setVisible(SystemSettingsLinks::shared().isAvailable(pane));
    connect(button, &QPushButton::clicked, this, [pane] { SystemSettingsLinks::shared().open(pane); });
    return button;
}

// The content layout is created on the group, so the group owns it. The caller receives it through
// the out-parameter.
QGroupBox* SpeechHealthPreferencesView::addGroup(QVBoxLayout* page, const QString& title, QVBoxLayout** content) {
    auto* group = new QGroupBox(title, this);
    group->setAccessibleName(title);
    *content = new QVBoxLayout(group);
    (*content)->setSpacing(6);
    page->addWidget(group);
    return group;
}

// Each call appends a new grid row. The name label is plain text so a label cannot be read as rich
// text. If a label is used twice, insert replaces the earlier entry, and the first value label can
// no longer be reached through setRow.
QLabel* SpeechHealthPreferencesView::addRow(QGridLayout* grid, const QString& label) {
    const int row = grid->rowCount();
    auto* name = new QLabel(label, this);
    QFont nameFont = PreferencesStyle::font(FontRole::Caption, name->font());
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setFixedWidth(kLabelColumnWidth);
    name->setWordWrap(true);  // an engine's name may need two lines
    name->setTextFormat(Qt::PlainText);
    auto* value = wrappingCaption(QString(), NamedColor::Secondary, this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setMinimumWidth(120);
    name->setBuddy(value);
    grid->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    // Only the value column stretches, so extra width goes to values and never to the fixed-width
    // names.
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(8);
    m_rows.insert(label, value);
    return value;
}

// An unknown label is ignored silently. The accessible name joins label and value, for example
// "Automatic recoveries: 3".
void SpeechHealthPreferencesView::setRow(const QString& label, const QString& value) {
    QLabel* row = m_rows.value(label);
    if (!row) return;
    row->setText(value);
    row->setAccessibleName(label + QStringLiteral(": ") + value);
}

// Returns an empty string for a label that has no row.
QString SpeechHealthPreferencesView::rowValue(const QString& label) const {
    const QLabel* row = m_rows.value(label);
    return row ? row->text() : QString();
}

// The synchronous redraw runs first, so the page is filled at once while the slower read is still
// pending.
void SpeechHealthPreferencesView::refreshStatus() {
    redrawApplicationRows();
    readSystemFacts();
}

// The "Checking…" placeholders appear only before the first facts arrive. On later refreshes the
// previous facts stay on screen until the new ones replace them.
void SpeechHealthPreferencesView::readSystemFacts() {
    if (!m_facts) {
        for (const QString& label : {soundServerRow(), QStringLiteral("Microphones"),
                                     QStringLiteral("Selected input"), onDeviceRow(), QStringLiteral("Password store")})
            setRow(label, QStringLiteral("Checking…"));
    }
    // Only the newest request is shown; an older answer that arrives late is dropped.
    const quint64 request = ++m_factsRequest;
    // The QPointer lets the main-queue callback notice that the view was destroyed while the read
    // was running.
    QPointer<SpeechHealthPreferencesView> self(this);
    MainQueue::runInBackground([self, request] {
        // This call runs on a background thread and touches no widget. Only the main-queue
        // callback below changes the view.
        SpeechHealthSystemFacts facts = SpeechHealthSystemFacts::read();
        MainQueue::async([self, request, facts = std::move(facts)] {
            // Example: two refreshes make requests 1 and 2. If answer 1 arrives after
            // m_factsRequest has become 2, then 1 != 2 and the answer is dropped, so a stale read
            // never overwrites a newer one.
            if (!self || request != self->m_factsRequest) return;
            self->m_facts = facts;
            self->redrawSystemRows();
            emit self->systemFactsShown();
        });
    });
}

// Does nothing before the first facts arrive, which leaves the placeholders in place.
void SpeechHealthPreferencesView::redrawSystemRows() {
    if (!m_facts) return;
    setRow(soundServerRow(), SpeechHealthRows::soundServer(*m_facts));
    setRow(QStringLiteral("Microphones"), SpeechHealthRows::microphones(*m_facts));
    setRow(onDeviceRow(), m_facts->onDeviceStatus);
    // When the facts carry no password store name, a generic description is shown instead of an
    // empty row.
    setRow(QStringLiteral("Password store"),
           m_facts->passwordStore.isEmpty() ? QStringLiteral("The system's password store") : m_facts->passwordStore);
    // Application rows are redrawn too, because Selected input and Measured format depend on
    // m_facts.
    redrawApplicationRows();
}

void SpeechHealthPreferencesView::redrawApplicationRows() {
    const Defaults& store = Defaults::standard();
    const AudioRecorder& recorder = AudioRecorder::shared();
    const LocalWhisperClient& whisper = LocalWhisperClient::shared();
    const HotkeyManager& hotkeys = HotkeyManager::shared();

    // A missing setting counts as the empty ID of the default microphone. A non-default ID before
    // facts arrive leaves the row on "Checking…".
    const QString microphoneID = store.string(QStringLiteral("SelectedMicrophoneID")).value_or(QString());
    // The default microphone needs no device list; another one waits for the background read.
    if (microphoneID.isEmpty() || m_facts)
        setRow(QStringLiteral("Selected input"),
               SpeechHealthRows::selectedInput(microphoneID, m_facts ? m_facts->microphones : QList<MicrophoneDevice>()));
    setRow(QStringLiteral("Current activity"), rawValue(recorder.activity()));
    // A format is shown only as measured from a sound server that answers now.
    const bool serverAnswers = !m_facts || m_facts->soundServerReachable;
    // Before facts arrive, serverAnswers is true and the recorder's values are shown. Once the
    // facts report the server unreachable, measuredFormat receives nullopt for both rate and
    // channels.
    setRow(QStringLiteral("Measured format"),
           serverAnswers ? SpeechHealthRows::measuredFormat(recorder.activeSampleRate(), recorder.activeChannelCount())
                         : SpeechHealthRows::measuredFormat(std::nullopt, std::nullopt));
    setRow(QStringLiteral("Last event"), recorder.lastStatusMessage());
    setRow(QStringLiteral("Automatic recoveries"), QString::number(recorder.recoveryCount()));
    // The block's visibility follows whether an error is present, not its text. An error holding
    // an empty string still shows the block.
    const std::optional<QString> error = recorder.lastErrorMessage();
    m_captureError->setText(error.value_or(QString()));
    m_captureError->setAccessibleName(error.value_or(QString()));
    m_captureErrorBlock->setVisible(error.has_value());

    const qint64 engine = store.integer(QStringLiteral("TranscriptionEngine"));
    setRow(QStringLiteral("Selected engine"), SpeechHealthRows::selectedEngine(engine));
    setRow(QStringLiteral("Local Whisper"), SpeechHealthRows::localWhisper(store, whisper.loadedVariant()));
    // The release button and its caption appear only while some Whisper variant is loaded.
    m_releaseBlock->setVisible(whisper.loadedVariant().has_value());

    const qint64 preset = store.integer(QStringLiteral("SelectedShortcutIndex"));
    setRow(QStringLiteral("Vellicor shortcut"), SpeechHealthRows::shortcut(preset));
    setRow(QStringLiteral("Hotkey status"), hotkeys.registrationMessage());
    setRow(QStringLiteral("Paste keystroke"), SpeechHealthRows::pasteReadiness(KeySynthesizer::shared().route()));
    // The verdict compares the keys held by the chosen preset with those of the default option.
    // The preset comes from settings as qint64 and is narrowed to int for this call.
    const SpeechHealthRows::Verdict verdict = SpeechHealthRows::shortcutVerdict(
        preset, speechHotkeyKeysHeld(int(preset)), speechHotkeyKeysHeld(SpeechHotkeyOption::defaultId));
    // One tone colors the symbol and the text, orange only when the verdict is a warning.
    const NamedColor tone = verdict.warning ? NamedColor::Orange : NamedColor::Secondary;
    m_verdictSymbol->setSymbol(verdict.symbol, tone);
    m_verdictText->setText(verdict.text);
    m_verdictText->setAccessibleName(verdict.text);
    m_verdictText->setTone(tone);
}

void SpeechHealthPreferencesView::exportVocabulary() {
    // The terms are read from settings at click time, not when the page was built.
    const QStringList terms = VocabularyExport::terms(Defaults::standard().object(QStringLiteral("CustomVocabulary")));
    // An empty word list opens no dialog. Only the message label reports it.
    if (terms.isEmpty()) {
        m_exportMessage = VocabularyExport::emptyMessage();
        m_exportMessageLabel->setText(*m_exportMessage);
        m_exportMessageLabel->setAccessibleName(*m_exportMessage);
        m_exportMessageLabel->show();
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("Export Vocabulary"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("Plain text (*.txt)"));
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(VocabularyExport::proposedFileName());
    // The dialog deletes itself on close, and m_exportDialog, a QPointer, then reads null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The terms are those of the moment the dialog opened.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, terms](const QString& path) { finishVocabularyExport(path, terms); });
    m_exportDialog = dialog;
    // open() shows the dialog window-modally and returns at once. fileSelected fires only when the
    // user accepts a file.
    dialog->open();
}

// An empty path is ignored. Otherwise write's returned message, whatever it says, is stored and
// shown.
void SpeechHealthPreferencesView::finishVocabularyExport(const QString& path, const QStringList& terms) {
    if (path.isEmpty()) return;
    m_exportMessage = VocabularyExport::write(path, terms);
    m_exportMessageLabel->setText(*m_exportMessage);
    m_exportMessageLabel->setAccessibleName(*m_exportMessage);
    m_exportMessageLabel->show();
}

void SpeechHealthPreferencesView::generateSupportReport() {
    // The button stays disabled until the report is ready, so only one report build runs at a
    // time.
    m_reportButton->setEnabled(false);
    // The application's state now, the keyring and the sound server in the background.
    SupportReportInputs inputs = SupportReportSources::readApplicationState();
    QPointer<SpeechHealthPreferencesView> self(this);
    // The lambda is mutable because readSystemState fills in the captured copy of inputs.
    MainQueue::runInBackground([self, inputs]() mutable {
        SupportReportSources::readSystemState(inputs);
        MainQueue::async([self, inputs] {
            // If the view is gone, the finished report is discarded and no preview opens.
            if (!self) return;
            self->m_reportButton->setEnabled(true);
            // Any earlier preview is closed first, so at most one preview from this view is open
            // at a time.
            if (self->m_preview) self->m_preview->close();
            // The preview is parented to the view, and because it deletes itself on close,
            // m_preview becomes null once it is closed.
            auto* preview = new SupportReportPreview(makeSupportReport(inputs), self);
            preview->setAttribute(Qt::WA_DeleteOnClose);
            self->m_preview = preview;
            preview->open();
            emit self->supportReportShown();
        });
    });
}
