#include "ui/preferences/WatchFolderView.h"

#include "automation/WatchFolderManager.h"
#include "ui/controls/FolderLinks.h"
#include "ui/controls/LongNameLabel.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QStylePainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>

namespace {
using PreferencesStyle::FontRole;
using PreferencesStyle::NamedColor;

// The folder box: a rounded rectangle in the control-background colour.
class FolderBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The prominent button: filled in the accent colour, repainted when the palette changes.
class ProminentButton : public QPushButton {
public:
    explicit ProminentButton(QWidget* parent) : QPushButton(parent) { applyColors(); }

protected:
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !m_applying) applyColors();
    }

    // Filled here rather than by the style: Fusion pales a button's colour, and white text
    // on the paled accent was hard to read.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        QColor fill = palette().color(QPalette::Button);
        if (isDown()) fill = fill.darker(115);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
        painter.drawControl(QStyle::CE_PushButtonLabel, option);
    }

private:
    void applyColors() {
        m_applying = true;
        QPalette colors = QApplication::palette(this);
        colors.setColor(QPalette::Button, colors.color(QPalette::Highlight));
        colors.setColor(QPalette::ButtonText, colors.color(QPalette::HighlightedText));
        setPalette(colors);
        m_applying = false;
    }
    bool m_applying = false;
};

QFont monospacedCaption(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(PreferencesStyle::font(FontRole::Caption, base).pointSizeF());
    return font;
}

QLabel* secondaryLabel(const QString& text, FontRole role, QWidget* parent, qreal scale = 1.0) {
    auto* label = new PreferencesStyle::ToneLabel(text, NamedColor::Secondary, parent);
    QFont font = PreferencesStyle::font(role, label->font());
    if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}
}  // namespace

WatchFolderView::WatchFolderView(WatchFolderManager& manager, QWidget* parent) : QWidget(parent), m_manager(manager) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(16);

    // 1. Heading.
    auto* heading = new QVBoxLayout;
    heading->setSpacing(5);
    QLabel* title = PreferencesStyle::sectionTitle(QStringLiteral("Automatic Watch Folder"), this);
    heading->addWidget(title);
    heading->addWidget(PreferencesStyle::caption(
        QStringLiteral("Drop a supported audio or video file into the folder. The Vellicor waits for copying to finish, "
                       "then uses the currently selected engine and records the normal history and cost estimate."),
        this));
    column->addLayout(heading);

    // 2. Folder box: the full path, selectable, at most two lines.
    auto* box = new FolderBox(this);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    auto* folderSymbol = new SymbolView(QStringLiteral("folder"), NamedColor::Secondary, 16, box);
    boxRow->addWidget(folderSymbol, 0, Qt::AlignTop);
    m_path = new QPlainTextEdit(box);
    m_path->setObjectName(QStringLiteral("watchFolderPath"));
    m_path->setAccessibleName(QStringLiteral("Watched folder"));
    m_path->setReadOnly(true);
    m_path->setCursorWidth(0);  // read-only: the selection shows, no caret
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_path->setFrameShape(QFrame::NoFrame);
    m_path->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_path->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_path->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_path->setFont(monospacedCaption(font()));
    m_path->document()->setDocumentMargin(0);
    // On the box's colour. No style sheet: it would keep the text colour of the look it was
    // set in (dark text stayed on the dark box after a switch).
    m_path->viewport()->setAutoFillBackground(false);
    // Room for two lines; a longer path scrolls inside them and shows its end, the folder's
    // own name, whenever its lines change (a new path, another width). All of it stays
    // selectable, and the tooltip names it whole.
    m_path->setFixedHeight(2 * QFontMetrics(m_path->font()).lineSpacing() + 2 * m_path->frameWidth() + 1);
    QScrollBar* lines = m_path->verticalScrollBar();
    connect(lines, &QScrollBar::rangeChanged, m_path, [lines](int, int last) { lines->setValue(last); });
    boxRow->addWidget(m_path, 1);
    column->addWidget(box);

    // 3. Buttons.
    auto* buttons = new QHBoxLayout;
    m_chooseButton = new QPushButton(QStringLiteral("Choose Folder…"), this);
    m_chooseButton->setAccessibleName(QStringLiteral("Choose Folder…"));
    m_revealButton = new QPushButton(QStringLiteral("Reveal"), this);
    m_revealButton->setAccessibleName(QStringLiteral("Reveal"));
    m_toggleButton = new ProminentButton(this);
    m_toggleButton->setObjectName(QStringLiteral("toggleWatching"));
    buttons->addWidget(m_chooseButton);
    buttons->addWidget(m_revealButton);
    buttons->addStretch(1);
    buttons->addWidget(m_toggleButton);
    column->addLayout(buttons);
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { m_manager.chooseFolder(); });
    connect(m_revealButton, &QPushButton::clicked, this,
            [this] { FolderLinks::openWatchFolder(m_manager, m_revealButton); });
    connect(m_toggleButton, &QPushButton::clicked, this, [this] { toggleWatching(); });

    // 4. and 5. The Trash option and its note.
    m_trashOption = new QCheckBox(QStringLiteral("Move source files to Trash after successful transcription"), this);
    m_trashOption->setAccessibleName(m_trashOption->text());
    column->addWidget(m_trashOption);
    connect(m_trashOption, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_manager.moveToTrashAfterSuccess()) m_manager.setMoveToTrashAfterSuccess(on);
    });
    column->addWidget(PreferencesStyle::caption(
        QStringLiteral("Off by default. Failed files are always kept. Files moved to Trash remain recoverable until Trash "
                       "is emptied."),
        this));

    // 6. Divider.
    column->addWidget(PreferencesStyle::divider(this));

    // 7. Status row.
    auto* status = new QHBoxLayout;
    m_dot = new SymbolView(QStringLiteral("circle.fill"), NamedColor::Secondary, 8, this);
    m_dot->setObjectName(QStringLiteral("watchingDot"));
    // It names files and folders, whose names may be longer than the page is wide.
    m_status = new LongNameLabel(QString(), NamedColor::Primary, this);
    m_status->setObjectName(QStringLiteral("watchFolderStatus"));
    m_status->setFont(PreferencesStyle::font(FontRole::Caption, m_status->font()));
    m_queued = secondaryLabel(QString(), FontRole::Caption, this);
    m_queued->setObjectName(QStringLiteral("watchFolderQueued"));
    m_queued->setWordWrap(false);
    m_queued->setFont(monospacedCaption(font()));  // the count keeps its width as it changes
    m_retryButton = new QPushButton(QStringLiteral("Retry Files"), this);
    m_retryButton->setAccessibleName(QStringLiteral("Retry Files"));
    status->addWidget(m_dot, 0, Qt::AlignVCenter);
    status->addWidget(m_status, 1);
    status->addWidget(m_queued);
    status->addWidget(m_retryButton);
    column->addLayout(status);
    connect(m_retryButton, &QPushButton::clicked, this, [this] { m_manager.retryFiles(); });

    // 8. Footnote in the smaller caption style.
    column->addWidget(secondaryLabel(
        QStringLiteral("Supported: AAC, AIFF, FLAC, M4A, MP3, MP4, MOV, and WAV. Watched files never auto-paste into the "
                       "active application, though the normal Copy to Clipboard preference still applies."),
        FontRole::Caption, this, 0.92));
    column->addStretch(1);

    setTabOrder(m_chooseButton, m_revealButton);
    setTabOrder(m_revealButton, m_toggleButton);
    setTabOrder(m_toggleButton, m_trashOption);
    setTabOrder(m_trashOption, m_retryButton);
    setTabOrder(m_retryButton, m_path);

    connect(&m_manager, &WatchFolderManager::watchURLChanged, this, [this] { redrawFolder(); });
    connect(&m_manager, &WatchFolderManager::isWatchingChanged, this, [this] { redrawWatching(); });
    connect(&m_manager, &WatchFolderManager::moveToTrashAfterSuccessChanged, this, [this] { redrawTrashOption(); });
    connect(&m_manager, &WatchFolderManager::lastEventChanged, this, [this] { redrawStatus(); });
    connect(&m_manager, &WatchFolderManager::queuedCountChanged, this, [this] { redrawQueue(); });
    redrawFolder();
    redrawWatching();
    redrawTrashOption();
    redrawStatus();
    redrawQueue();
}

void WatchFolderView::toggleWatching() {
    if (m_manager.isWatching()) m_manager.stopWatching(false);
    else m_manager.startWatching();
}

// No-break spaces on screen, so that the path wraps after its separators rather than at a
// space within a name (the text, and what is copied from it, has plain spaces again).
void WatchFolderView::redrawFolder() {
    const QString path = m_manager.watchURL();
    m_path->setPlainText(QString(path).replace(QLatin1Char(' '), QChar::Nbsp));
    m_path->setToolTip(path);
    m_path->verticalScrollBar()->setValue(m_path->verticalScrollBar()->maximum());
}

void WatchFolderView::redrawWatching() {
    const bool watching = m_manager.isWatching();
    m_toggleButton->setText(watching ? QStringLiteral("Stop Watching") : QStringLiteral("Start Watching"));
    m_toggleButton->setAccessibleName(m_toggleButton->text());
    m_retryButton->setEnabled(watching);
    redrawDot();
}

// A failure (an unreadable folder, a failed file) is never shown with the watching green.
void WatchFolderView::redrawDot() {
    const bool watching = m_manager.isWatching();
    const bool failed = m_manager.lastEventIsFailure();
    m_dot->setSymbol(QStringLiteral("circle.fill"),
                     failed ? NamedColor::Red : watching ? NamedColor::Green : NamedColor::Secondary);
    m_dot->setAccessibleName(failed     ? QStringLiteral("Failed")
                             : watching ? QStringLiteral("Watching")
                                        : QStringLiteral("Not watching"));
}

void WatchFolderView::redrawTrashOption() {
    const QSignalBlocker blocker(m_trashOption);  // filling the control never writes the setting
    m_trashOption->setChecked(m_manager.moveToTrashAfterSuccess());
}

void WatchFolderView::redrawStatus() {
    m_status->setText(m_manager.lastEvent());
    m_status->setAccessibleName(m_manager.lastEvent());
    redrawDot();
}

void WatchFolderView::redrawQueue() {
    const int count = m_manager.queuedCount();
    m_queued->setText(count >= 1 ? QString::number(count) + QStringLiteral(" queued") : QString());
    m_queued->setVisible(count >= 1);
}
