/*
 * Builds the engine picker: one clickable EngineRowView for each row of the EngineSelectionModel,
 * followed by a three-line shield legend. Clicking a row asks the model to select that row's id.
 * The model's selectionChanged and rowsChanged signals call redraw, which passes each row its
 * option, whether it is selected and its readiness. A row picks its shield symbol, radio symbol
 * and title tone from these, keeps capability details only while selected, and paints its own
 * green tint and focus outline. Row views are created once in the constructor, so redraw skips any
 * model row that has no view for its id.
 */
#include "ui/preferences/TranscriptionEngineSelectionView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "platform/PlatformTexts.h"
#include "ui/controls/CapabilityViews.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/EngineSelectionModel.h"

using PreferencesStyle::NamedColor;

namespace {

// A symbol that sits one point below the top of its row.
QLayout* topAligned(QWidget* widget) {
    // The 1 px top margin and the trailing stretch keep the widget at the top even when wrapped
    // text makes the row taller.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 1, 0, 0);
    column->addWidget(widget);
    column->addStretch();
    return column;
}

// Places a 12 pt symbol beside a caption. The caption has stretch 1, so it takes the rest of the
// width and wraps there.
QWidget* legendLine(const QString& symbol, NamedColor tone, const QString& text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addLayout(topAligned(new SymbolView(symbol, tone, 12)));
    QLabel* label = PreferencesStyle::caption(text);
    PreferencesStyle::expandHorizontally(label);
    row->addWidget(label, 1);
    return line;
}

}  // namespace

EngineRowView::EngineRowView(qint64 engineID, QWidget* parent) : QAbstractButton(parent), m_engineID(engineID) {
    // The object name carries the id, e.g. engine 3 becomes "EngineRow3", so a given row can be
    // found by name.
    setObjectName(QStringLiteral("EngineRow%1").arg(engineID));
    setFocusPolicy(Qt::StrongFocus);
    // Not checkable: the model keeps the selection and redraw shows it, not the button's checked
    // state.
    setCheckable(false);
    // A button's height is fixed at its size hint, which wraps the details at their narrowest
    // width: as a minimum it would leave the page that much taller than its content. The row
    // takes the height its width needs instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(7, 5, 7, 5);
    header->setSpacing(9);
    // The shield starts with no symbol; redraw chooses one from the readiness.
    m_shield = new SymbolView(QString(), NamedColor::Green, 18);
    m_radio = new SymbolView(QStringLiteral("circle"), NamedColor::Secondary, 16);
    header->addLayout(topAligned(m_shield));
    header->addLayout(topAligned(m_radio));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new PreferencesStyle::ToneLabel(QString(), NamedColor::Primary);
    m_title->setWordWrap(true);
    m_summary = PreferencesStyle::caption(QString());
    texts->addWidget(m_title);
    texts->addWidget(m_summary);
    header->addLayout(texts, 1);
    m_column->addLayout(header);
}

void EngineRowView::redraw(const TranscriptionEngineOption& option, bool selected,
                           const std::optional<EngineReadiness>& readiness) {
    m_title->setText(option.title);
    m_summary->setText(option.summary);
    // The button's own text is set to the title as well, matching the visible label.
    setText(option.title);
    setAccessibleName(option.title);
    setAccessibleDescription(option.summary);

    if (readiness) {
        // Any level other than ready shows the orange exclamation shield.
        const bool ready = readiness->level == EngineReadiness::Level::ready;
        m_shield->setSymbol(ready ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("exclamationmark.shield.fill"),
                            ready ? NamedColor::Green : NamedColor::Orange);
        m_shield->setToolTip(readiness->message);
        m_shield->setAccessibleName(readiness->message);
    } else {
        // An empty box keeps the titles of all rows aligned.
        m_shield->setSymbol(QString(), NamedColor::Secondary);
        m_shield->setToolTip(QString());
        m_shield->setAccessibleName(QString());
    }

    m_radio->setSymbol(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                       selected ? NamedColor::Green : NamedColor::Secondary);
    static_cast<PreferencesStyle::ToneLabel*>(m_title)->setTone(selected ? NamedColor::Green : NamedColor::Primary);

    // The details follow the selection and the row's texts (the Local Whisper summary).
    if (!selected || option != m_shownOption) {
        // Details are deleted when the row is deselected, or rebuilt when the selected option
        // differs from the one last shown. A redraw with the same selected option keeps the
        // existing details. Deleting a null pointer does nothing. The QPointer becomes null by
        // itself after the delete, and hitButton relies on that.
        delete m_details;
        if (selected) {
            m_details = new CapabilityDetailsView(option);
            m_column->addWidget(m_details);
        }
    }
    // An unselected row stores an empty option, so the next selection is compared against that
    // empty option.
    m_shownOption = selected ? option : TranscriptionEngineOption{};
    m_selected = selected;
    update();
}

// Without details the whole row is clickable. With details, only the part above their top edge is:
// details at y = 40 mean clicks at y 0 to 39 select the row.
bool EngineRowView::hitButton(const QPoint& pos) const {
    // The header answers clicks across its whole width; the details below do not select.
    const int headerBottom = m_details ? m_details->geometry().top() : height();
    return pos.y() >= 0 && pos.y() < headerBottom && pos.x() >= 0 && pos.x() < width();
}

void EngineRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The same rounded path with 7 px corners is used for the tint and for the focus outline.
    path.addRoundedRect(QRectF(rect()), 7, 7);
    if (m_selected) {
        QColor tint = PreferencesStyle::color(NamedColor::Green, palette());
        tint.setAlphaF(0.08f);
        painter.fillPath(path, tint);
    }
    // The widget paints itself completely, so focus is shown by drawing a 1.5 px outline in the
    // highlight colour.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(path);
    }
}

TranscriptionEngineSelectionView::TranscriptionEngineSelectionView(QWidget* parent)
    : QWidget(parent), m_model(new EngineSelectionModel(this)) {
    setObjectName(QStringLiteral("TranscriptionEngineSelectionView"));
    setAccessibleName(QStringLiteral("Transcription engine"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    // Rows come from the model's list at construction. Later rowsChanged signals only redraw these
    // views; they never add or remove one.
    for (const TranscriptionEngineOption& option : m_model->rows()) {
        auto* row = new EngineRowView(option.id);
        const qint64 id = option.id;
        // The id is captured by value, so each row selects its own engine. The model is the
        // connection's context object.
        connect(row, &QAbstractButton::clicked, m_model, [this, id] { m_model->select(id); });
        m_rows.append(row);
        column->addWidget(row);
    }
    auto* legend = new QWidget;
    legend->setObjectName(QStringLiteral("ShieldLegend"));
    auto* lines = new QVBoxLayout(legend);
    lines->setContentsMargins(7, 7, 7, 0);
    lines->setSpacing(5);
    lines->addWidget(legendLine(QStringLiteral("checkmark.shield.fill"), NamedColor::Green,
                                QStringLiteral("A green shield means the local engine is ready or the provider's API "
                                               "key is connected. Cloud access and billing are confirmed in the Test "
                                               "Window.")));
    lines->addWidget(legendLine(QStringLiteral("rectangle.fill"), NamedColor::Green,
                                QStringLiteral("When the shield and the selected line are both green, the provider is "
                                               "ready to use.")));
    lines->addWidget(legendLine(QStringLiteral("exclamationmark.shield.fill"), NamedColor::Orange,
                                PlatformTexts::onThisSystem(u"An orange shield means permission, experimental "
                                                            u"access, or account verification still needs "
                                                            u"attention.")));
    column->addWidget(legend);

    connect(m_model, &EngineSelectionModel::selectionChanged, this, &TranscriptionEngineSelectionView::redraw);
    connect(m_model, &EngineSelectionModel::rowsChanged, this, &TranscriptionEngineSelectionView::redraw);
    redraw();
}

// Linear search by id; returns null when no row matches.
EngineRowView* TranscriptionEngineSelectionView::row(qint64 engineID) const {
    for (EngineRowView* row : m_rows) {
        if (row->engineID() == engineID) return row;
    }
    return nullptr;
}

void TranscriptionEngineSelectionView::redraw() {
    const qint64 selection = m_model->selection();
    for (const TranscriptionEngineOption& option : m_model->rows()) {
        // Readiness may be empty, and the row then shows a blank shield.
        if (EngineRowView* view = row(option.id)) view->redraw(option, option.id == selection, m_model->readiness(option.id));
    }
}
