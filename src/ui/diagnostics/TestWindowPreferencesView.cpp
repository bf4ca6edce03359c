/*
 * Builds the Test Window page: a General panel and a Log panel in a stack, switched by two segment
 * buttons. General holds the engine panel, the hotkey section, recording status, the result box
 * and the copy and microphone buttons. Log holds a searchable history card list with folder and
 * clear buttons. A few fields hold the state: m_resultText, m_isTranscribing, m_copied and
 * m_history, alongside the shared AudioRecorder and Defaults. Notifications and Qt signals update
 * these and call redraw or redrawHistory, which rebuild the controls from them. Showing the page
 * reloads history and re-queries saved keys; hiding it ends any armed hotkey test.
 */
#include "ui/diagnostics/TestWindowPreferencesView.h"

#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "diagnostics/HotkeyTest.h"
#include "diagnostics/TestWindowModel.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "transcription/DictationPipeline.h"
#include "ui/controls/FolderLinks.h"
#include "ui/controls/HistoryCardList.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SegmentButton.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/diagnostics/TestWindowControls.h"
#include "ui/diagnostics/TestWindowEnginePanel.h"
#include "ui/diagnostics/TestWindowHotkeySection.h"

#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace PreferencesStyle;
using namespace TestWindowControls;

namespace {
// Seconds the copy controls show their copied state before reverting.
constexpr double kCopiedSeconds = 1.2;

// Frameless scroll area that fits content to its width and always shows the vertical bar; the
// corner button offset in buildTestPanel counts on that bar being there.
QScrollArea* verticalScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return scroll;
}

// Secondary, word-wrapped label in the given font role scaled by scale, so 1.0 keeps the role's
// size; the accessible name comes from the initial text.
ToneLabel* secondary(const QString& text, FontRole role, qreal scale, QWidget* parent) {
    auto* label = new ToneLabel(text, NamedColor::Secondary, parent);
    QFont f = font(role, label->font());
    f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

// Flat tool button with a 16-pixel symbol; the help text serves as both tooltip and accessible
// name.
QToolButton* iconButton(const QString& symbol, NamedColor tone, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(help);
    button->setAccessibleName(help);
    SymbolIcon::apply(button, symbol, tone);
    return button;
}
}  // namespace

// History is read once here. Later reloads come from usage-stat notifications, completions and
// showing the page.
TestWindowPreferencesView::TestWindowPreferencesView(QWidget* parent)
    : QWidget(parent), m_resultText(TestWindowModel::placeholder()), m_history(UsageTracker::loadHistory()) {
    setAccessibleName(QStringLiteral("Test Window"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    page->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Test Window"), this);
    QFont titleFont = PreferencesStyle::font(FontRole::Title2, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    auto* segments = new QWidget(this);
    segments->setFixedWidth(180);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // Ids come from the list size at insertion, so General is 0 and Log is 1. That matches the
    // stack indexes of the panels added below in the same order.
    for (const char* name : {"General", "Log"}) {
        auto* button = new SegmentButton(QString::fromLatin1(name), segments);
        group->addButton(button, int(m_panelButtons.size()));
        segmentLayout->addWidget(button);
        m_panelButtons << button;
    }
    m_panelButtons.front()->setChecked(true);
    // idClicked passes the button id, so selectPanel receives 0 or 1.
    connect(group, &QButtonGroup::idClicked, this, &TestWindowPreferencesView::selectPanel);
    header->addWidget(segments);
    page->addLayout(header);

    m_panels = new QStackedWidget(this);
    m_panels->addWidget(buildTestPanel());
    m_panels->addWidget(buildHistoryPanel());
    page->addWidget(m_panels, 1);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // A key saved or removed anywhere triggers a fresh presence query.
    center.addObserver(QString::fromLatin1(CredentialStore::kDidChangeNotification), this,
                       [this](const Notification&) { refreshKeyAvailability(); });
    // The busy flag follows these notifications, not recordToggle, so transcriptions started by
    // the global hotkey also show here.
    center.addObserver(QStringLiteral("TranscriptionStarted"), this, [this](const Notification&) {
        m_isTranscribing = true;
        redraw();
    });
    // The payload goes to completionReceived, which keeps it only if it is a string.
    center.addObserver(QStringLiteral("TranscriptionCompleted"), this,
                       [this](const Notification& n) { completionReceived(n.object); });
    center.addObserver(QStringLiteral("TranscriptionCancelled"), this, [this](const Notification&) {
        m_isTranscribing = false;
        redraw();
    });
    center.addObserver(QString::fromLatin1(UsageTracker::kUsageStatsUpdated), this,
                       [this](const Notification&) { reloadHistory(); });
    AudioRecorder& recorder = AudioRecorder::shared();
    connect(&recorder, &AudioRecorder::isRecordingChanged, this, &TestWindowPreferencesView::redraw);
    connect(&recorder, &AudioRecorder::liveTranscriptChanged, this, &TestWindowPreferencesView::redraw);
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String("LiveResultMode")) redraw();
    });
    // changeEvent checks m_built, so a palette change arriving mid-construction cannot reach
    // redraw before its widgets exist.
    m_built = true;
    redraw();
    redrawHistory();
}

// Removes the observers registered in the constructor, whose lambdas capture this.
TestWindowPreferencesView::~TestWindowPreferencesView() { NotificationCenter::defaultCenter().removeObservers(this); }

QWidget* TestWindowPreferencesView::buildTestPanel() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    // The 12-pixel right margin keeps content off the always-on scroll bar.
    layout->setContentsMargins(0, 0, 12, 0);
    layout->setSpacing(14);
    layout->addWidget(secondary(QStringLiteral("See live words, compare speech engines, and keep the result here. During "
                                               "normal work, your hotkey can paste directly into any app."),
                                FontRole::Callout, 1.0, content));

    auto* engineBox = new QGroupBox(QStringLiteral("Engine and its special features"), content);
    engineBox->setAccessibleName(engineBox->title());
    auto* engineLayout = new QVBoxLayout(engineBox);
    m_enginePanel = new TestWindowEnginePanel(engineBox);
    engineLayout->addWidget(m_enginePanel);
    layout->addWidget(engineBox);

    auto* hotkeyBox = new QGroupBox(PlatformTexts::onThisSystem(u"Test this Mac's hotkey"), content);
    hotkeyBox->setAccessibleName(hotkeyBox->title());
    auto* hotkeyLayout = new QVBoxLayout(hotkeyBox);
    m_hotkeySection = new TestWindowHotkeySection(hotkeyBox);
    hotkeyLayout->addWidget(m_hotkeySection);
    layout->addWidget(hotkeyBox);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    auto* dot = new StatusDot(content);
    // Kept as a base pointer; redraw casts it back to StatusDot, as it does for the copy and
    // microphone buttons.
    m_statusDot = dot;
    m_status = new ToneLabel(QString(), NamedColor::Secondary, content);
    m_status->setFont(PreferencesStyle::font(FontRole::Headline, m_status->font()));
    statusRow->addWidget(dot);
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);

    auto* resultBox = new RoundedBox(content);
    resultBox->setMinimumHeight(180);
    auto* resultLayout = new QVBoxLayout(resultBox);
    resultLayout->setContentsMargins(1, 1, 1, 1);
    m_result = new QLabel(resultBox);
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    m_result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_result->setMargin(16);
    m_result->setAccessibleName(QStringLiteral("Transcription result"));
    // The label itself is what scrolls; the viewport and label both draw no background, so the
    // rounded box shows through.
    auto* resultScroll = verticalScroll(m_result, resultBox);
    resultScroll->viewport()->setAutoFillBackground(false);
    m_result->setAutoFillBackground(false);
    resultLayout->addWidget(resultScroll);
    auto* corner = new CornerIconButton(resultBox);
    corner->setToolTip(QStringLiteral("Copy Transcription"));
    corner->setAccessibleName(QStringLiteral("Copy Transcription"));
    connect(corner, &QAbstractButton::clicked, this, &TestWindowPreferencesView::copyResult);
    m_copyIcon = corner;
    // Over the top-right corner, 9 pixels in from the text area beside the scroll bar.
    resultBox->setCornerWidget(corner, 9 + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    layout->addWidget(resultBox, 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(16);
    auto* copy = new FilledButton(FilledButton::Shape::roundedRect, content);
    // The copy button takes no focus and draws at 45% opacity while disabled, which redraw sets
    // until a result exists.
    copy->setFocusPolicy(Qt::NoFocus);
    copy->setDisabledOpacity(0.45);
    copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(copy, &QAbstractButton::clicked, this, &TestWindowPreferencesView::copyResult);
    m_copyButton = copy;
    auto* mic = new FilledButton(FilledButton::Shape::circle, content);
    connect(mic, &QAbstractButton::clicked, this, &TestWindowPreferencesView::recordToggle);
    m_micButton = mic;
    controls->addWidget(copy, 1, Qt::AlignVCenter);
    controls->addWidget(mic, 0, Qt::AlignVCenter);
    layout->addLayout(controls);
    layout->addWidget(secondary(QStringLiteral("The microphone button tests the selected engine without pasting. Arm "
                                               "Hotkey Test to test the actual global gesture here; end the test to "
                                               "restore everyday paste behavior."),
                                FontRole::Caption, 1.0, content));
    // The whole General panel scrolls as one column.
    return verticalScroll(content, this);
}

QWidget* TestWindowPreferencesView::buildHistoryPanel() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    m_search = new QLineEdit(panel);
    m_search->setPlaceholderText(QStringLiteral("Search transcription logs…"));
    m_search->setAccessibleName(QStringLiteral("Search transcription logs"));
    m_search->addAction(SymbolIcon::icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    // The clear action stays hidden until there is search text; each text change toggles it and
    // refilters the list.
    QAction* clear = m_search->addAction(SymbolIcon::icon(QStringLiteral("xmark.circle.fill")), QLineEdit::TrailingPosition);
    clear->setToolTip(QStringLiteral("Clear Search"));
    clear->setVisible(false);
    connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        redrawHistory();
    });
    toolbar->addWidget(m_search, 1);
    QToolButton* folder = iconButton(QStringLiteral("folder"), NamedColor::Secondary,
                                     QStringLiteral("Open Transcriptions Folder"), panel);
    connect(folder, &QToolButton::clicked, this, [folder] { FolderLinks::openTranscriptionsFolder(folder); });
    toolbar->addWidget(folder);
    QToolButton* trash = iconButton(QStringLiteral("trash"), NamedColor::Red, QStringLiteral("Clear All History"), panel);
    connect(trash, &QToolButton::clicked, this, &TestWindowPreferencesView::presentClearHistoryDialog);
    m_trash = trash;
    toolbar->addWidget(trash);
    layout->addLayout(toolbar);

    // Hidden until a history clear reports a message; redrawHistory shows it only when
    // m_historyNotice is non-empty.
    m_notice = new ToneLabel(QString(), NamedColor::Orange, panel);
    m_notice->setFont(PreferencesStyle::font(FontRole::Caption, m_notice->font()));
    m_notice->setWordWrap(true);
    m_notice->hide();
    layout->addWidget(m_notice);

    // The empty state and the list area take turns: redrawHistory shows exactly one of them.
    m_emptyState = new QWidget(panel);
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(8);
    empty->addStretch(1);
    empty->addWidget(new SymbolView(QStringLiteral("doc.text.magnifyingglass"), NamedColor::Secondary, 34, m_emptyState),
                     0, Qt::AlignHCenter);
    m_emptyText = new ToneLabel(QString(), NamedColor::Secondary, m_emptyState);
    m_emptyText->setAlignment(Qt::AlignHCenter);
    empty->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(m_emptyState, 1);

    // The cards keep their own height; the rest of the scroll area stays empty below them.
    auto* listContent = new QWidget;
    auto* listLayout = new QVBoxLayout(listContent);
    listLayout->setContentsMargins(0, 2, 0, 2);
    m_list = new HistoryCardList(listContent);
    listLayout->addWidget(m_list);
    listLayout->addStretch(1);
    auto* listScroll = verticalScroll(listContent, panel);
    m_listArea = listScroll;
    layout->addWidget(listScroll, 1);
    return panel;
}

// The model picks between the live transcript and the last result from the recording state and
// LiveResultMode. This is also the text that copyResult copies.
QString TestWindowPreferencesView::displayedText() const {
    const AudioRecorder& recorder = AudioRecorder::shared();
    return TestWindowModel::displayedText(recorder.isRecording(), Defaults::standard().integer(QStringLiteral("LiveResultMode")),
                                          recorder.liveTranscript(), m_resultText);
}

QString TestWindowPreferencesView::statusText() const {
    return TestWindowModel::statusText(AudioRecorder::shared().isRecording(), m_isTranscribing);
}

QList<HistoryItem> TestWindowPreferencesView::filteredHistory() const {
    return TestWindowModel::filteredHistory(m_history, m_search->text());
}

// Empty while the empty state is hidden, so callers see text only when it is on screen.
QString TestWindowPreferencesView::emptyHistoryText() const {
    return m_emptyState->isHidden() ? QString() : m_emptyText->text();
}

QString TestWindowPreferencesView::historyNotice() const { return m_historyNotice; }

void TestWindowPreferencesView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours in redraw are resolved from the palette, so a palette switch must recolour the dot
    // and buttons.
    if (event->type() == QEvent::PaletteChange && m_built) redraw();
}

void TestWindowPreferencesView::redraw() {
    const bool recording = AudioRecorder::shared().isRecording();
    const QPalette& colours = palette();
    auto* dot = static_cast<StatusDot*>(m_statusDot);
    // Recording outranks transcribing for colour: red, then orange, else green. The microphone
    // fill below follows the same order.
    dot->setColor(color(recording ? NamedColor::Red : m_isTranscribing ? NamedColor::Orange : NamedColor::Green, colours));
    m_status->setText(statusText());
    m_status->setAccessibleName(statusText());
    m_status->setTone(recording ? NamedColor::Red : NamedColor::Secondary);

    const QString shown = displayedText();
    m_result->setText(shown);
    // Copy enablement follows the stored result, not the shown text, so a live transcript alone
    // never enables copying.
    const bool result = TestWindowModel::hasResult(m_resultText);
    m_copyIcon->setEnabled(result);
    static_cast<CornerIconButton*>(m_copyIcon)->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    auto* copy = static_cast<FilledButton*>(m_copyButton);
    copy->setEnabled(result);
    copy->setText(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy->setAccessibleName(copy->text());
    copy->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc.fill"));
    copy->setFill(m_copied ? color(NamedColor::Green, colours) : colours.color(QPalette::Highlight));

    auto* mic = static_cast<FilledButton*>(m_micButton);
    mic->setFill(recording ? color(NamedColor::Red, colours)
                           : m_isTranscribing ? color(NamedColor::Orange, colours) : colours.color(QPalette::Highlight));
    // For the symbol and help, transcribing comes first. That matches recordToggle, which cancels
    // before it checks for recording.
    mic->setSymbol(m_isTranscribing ? QStringLiteral("xmark") : recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill"));
    const QString help = m_isTranscribing ? QStringLiteral("Cancel Transcription")
                                          : recording ? QStringLiteral("Stop and Transcribe") : QStringLiteral("Start Test");
    mic->setToolTip(help);
    mic->setAccessibleName(help);

    // Passes the flag to both children so they lock their own controls while busy.
    m_enginePanel->setTranscribing(m_isTranscribing);
    m_hotkeySection->setTranscribing(m_isTranscribing);
}

void TestWindowPreferencesView::redrawHistory() {
    const QList<HistoryItem> shown = filteredHistory();
    // Trash and the empty wording follow the whole history, so "No matching transcriptions."
    // appears only when entries exist but none pass the search.
    m_trash->setEnabled(!m_history.isEmpty());
    m_emptyText->setText(m_history.isEmpty() ? QStringLiteral("No transcriptions yet.")
                                             : QStringLiteral("No matching transcriptions."));
    m_emptyState->setVisible(shown.isEmpty());
    m_listArea->setVisible(!shown.isEmpty());
    const QString search = m_search->text();
    // The list gets the full history and a predicate over the current search, while
    // filteredHistory only decides which of list and empty state shows.
    m_list->setItems(m_history, [search](const HistoryItem& item) { return TestWindowModel::historyItemMatches(item, search); });
    m_notice->setText(m_historyNotice);
    m_notice->setVisible(!m_historyNotice.isEmpty());
}

void TestWindowPreferencesView::reloadHistory() {
    m_history = UsageTracker::loadHistory();
    redrawHistory();
}

void TestWindowPreferencesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows, such as the window system restoring the window, skip the reload; only
    // shows the application itself triggers refresh history and keys.
    if (event->spontaneous()) return;
    reloadHistory();
    refreshKeyAvailability();
}

void TestWindowPreferencesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window hidden or another page shown: hotkey dictations paste again.
    m_hotkeySection->test().endQuietly();
}

void TestWindowPreferencesView::refreshKeyAvailability() {
    // The keyring answers over D-Bus: asked off the GUI thread (joining questions in flight),
    // the newest answer wins. Only whether a key is stored: no dialog of the keyring for it.
    const quint64 request = ++m_keyRequest;
    QPointer<TestWindowPreferencesView> self(this);
    CredentialStore::shared().requestPresence(
        QList<APICredentialProvider>(APICredentialProviders::all.begin(), APICredentialProviders::all.end()),
        [self, request](const CredentialStore::Presences& presences) {
            if (!self || request != self->m_keyRequest) return;
            QHash<QString, bool> availability;
            for (const auto& [provider, presence] : presences)
                availability.insert(APICredentialProviders::rawValue(provider), presence == SecretStore::Presence::stored);
            self->m_savedKeyAvailability = availability;
            self->m_enginePanel->setSavedKeyAvailability(availability);
            // Emitted only after both the field and the engine panel hold the new answer.
            emit self->savedKeyAvailabilityRefreshed();
        });
}

// While transcribing, the button cancels, if a pipeline runs. With no pipeline it does nothing.
// Otherwise it stops and transcribes while recording, or starts recording. It never sets
// m_isTranscribing; the notifications do.
void TestWindowPreferencesView::recordToggle() {
    DictationPipeline* pipeline = DictationPipeline::running();
    if (m_isTranscribing) {
        if (pipeline) pipeline->cancelActiveTranscription();
        return;
    }
    if (!pipeline) return;
    if (AudioRecorder::shared().isRecording()) pipeline->stopAndTranscribe();
    else pipeline->startRecording(false, false);  // a test never pastes
}

void TestWindowPreferencesView::copyResult() {
    // The stored result must exist before anything is copied. What gets copied is displayedText,
    // the same text the result box shows.
    if (!TestWindowModel::hasResult(m_resultText)) return;
    // "Copied" only for a write the clipboard accepted.
    if (!ClipboardManager::shared().copyText(displayedText())) return;
    setCopied(true);
    QPointer<TestWindowPreferencesView> self(this);
    // The copied state is set at once and reverts after kCopiedSeconds; the QPointer skips the
    // revert if the view is gone.
    MainQueue::asyncAfter(kCopiedSeconds, [self] {
        if (self) self->setCopied(false);
    });
}

void TestWindowPreferencesView::setCopied(bool copied) {
    m_copied = copied;
    redraw();
}

// Any completion clears the busy flag and reloads history. Only a string payload replaces the
// result and reaches the hotkey test.
void TestWindowPreferencesView::completionReceived(const QVariant& object) {
    m_isTranscribing = false;
    if (object.typeId() == QMetaType::QString) {
        m_resultText = object.toString();
        m_hotkeySection->test().completionReceived(m_resultText);
    }
    redraw();
    reloadHistory();
}

void TestWindowPreferencesView::selectPanel(int panel) {
    // A repeat click on the current panel is ignored. Any index other than 0 shows Log, while the
    // test receives the raw index.
    if (panel == m_selectedPanel) return;
    m_selectedPanel = panel;
    m_panelButtons.value(panel == 0 ? 0 : 1)->setChecked(true);
    m_panels->setCurrentIndex(panel == 0 ? 0 : 1);
    m_hotkeySection->test().panelChanged(panel);
}

// Window-modal and deleted on close. Cancel is both the default and the escape button, so only the
// two destructive buttons clear anything.
void TestWindowPreferencesView::presentClearHistoryDialog() {
    auto* dialog = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Clear Transcription History"),
                                   QStringLiteral("Clear Transcription History"), QMessageBox::NoButton, this);
    dialog->setInformativeText(QStringLiteral("Exported text files are separate from History. Recoverable audio is "
                                              "never deleted by either choice."));
    QPushButton* historyOnly = dialog->addButton(QStringLiteral("Clear History Only"), QMessageBox::DestructiveRole);
    QPushButton* withFiles =
        dialog->addButton(QStringLiteral("Clear History and Exported Text Files"), QMessageBox::DestructiveRole);
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QMessageBox::buttonClicked, this, [this, historyOnly, withFiles](QAbstractButton* button) {
        if (button == historyOnly) clearHistory(false);
        else if (button == withFiles) clearHistory(true);
    });
    m_clearDialog = dialog;
    dialog->open();
}

void TestWindowPreferencesView::clearHistory(bool deleteExportedFiles) {
    const TestWindowModel::ClearOutcome outcome = TestWindowModel::clearHistory(deleteExportedFiles);
    // With no message for the outcome, the notice text is empty, which hides it. The in-memory
    // list is emptied directly rather than reloaded.
    m_historyNotice = TestWindowModel::clearOutcomeMessage(outcome).value_or(QString());
    m_history.clear();
    redrawHistory();
}
