/*
 * Builds the transcription history section of the preferences: a search box, buttons that open the
 * transcriptions folder and clear the history, a provider filter, and either the history cards or
 * a "No logs found." text. Every control writes its change into the PreferencesView. The view's
 * history, search and filter signals each run redrawControls and then redrawList, so the view
 * alone holds the shown state. The costAndHistory placement uses smaller padding, outlined buttons
 * and a fixed-height scroll area; the other placement uses a bold, larger title and lets the list
 * grow with the page.
 */
#include "ui/preferences/HistoryLogSection.h"

#include "platform/PlatformTexts.h"
#include "ui/controls/FolderLinks.h"
#include "ui/controls/HistoryCardList.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/PreferencesView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using PreferencesStyle::NamedColor;

namespace {

// A rounded box in the control background colour, optionally outlined in the separator colour.
class RoundedBox : public QWidget {
public:
    RoundedBox(int radius, bool outlined, QWidget* parent) : QWidget(parent), m_radius(radius), m_outlined(outlined) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(palette().color(QPalette::Base));
        painter.setPen(m_outlined ? QPen(palette().color(QPalette::Mid), 1) : QPen(Qt::NoPen));
        // Inset by half a pixel so the 1-pixel outline falls on whole pixels instead of blurring
        // across two.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    int m_radius;
    bool m_outlined;
};

// A symbol-only button inside a rounded box.
QWidget* boxedSymbolButton(QToolButton** button, const QString& symbol, NamedColor tone, const QString& tip,
                           bool costPlacement, QWidget* parent) {
    // The cost placement gets padding and corner radius 6, an outline and a 13-pixel icon;
    // otherwise they are 7, with no outline.
    const int pad = costPlacement ? 6 : 7;
    auto* box = new RoundedBox(pad, costPlacement, parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(pad, pad, pad, pad);
    auto* b = new QToolButton(box);
    b->setAutoRaise(true);
    SymbolIcon::apply(b, symbol, tone);
    if (costPlacement) b->setIconSize(QSize(13, 13));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    layout->addWidget(b);
    *button = b;
    return box;
}

}  // namespace

HistoryLogSection::HistoryLogSection(PreferencesView& view, Placement placement, QWidget* parent)
    : QWidget(parent), m_view(view), m_placement(placement) {
    const bool cost = placement == Placement::costAndHistory;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(cost ? 8 : 12);

    QLabel* title = PreferencesStyle::sectionTitle(QStringLiteral("Transcription History Log"), this);
    if (!cost) {
        QFont f = PreferencesStyle::font(PreferencesStyle::FontRole::Title2, title->font());
        f.setBold(true);
        title->setFont(f);
    }
    stack->addWidget(title);

    // Toolbar: search row, folder, trash.
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    const int p = cost ? 6 : 7;
    auto* searchBox = new RoundedBox(p, true, this);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(p, p, p, p);
    searchRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), NamedColor::Secondary, 13, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search transcription logs..."));
    m_search->setAccessibleName(QStringLiteral("Search transcription logs"));
    m_search->setStyleSheet(QString());
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette transparent = m_search->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(transparent);
    // textEdited fires only for user typing, not for setText in redrawControls, so copying the
    // view's text back into the box does not loop.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_view.setHistorySearchText(text); });
    searchRow->addWidget(m_search, 1);
    m_clearSearch = new QToolButton(searchBox);
    m_clearSearch->setAutoRaise(true);
    SymbolIcon::apply(m_clearSearch, QStringLiteral("xmark.circle.fill"));
    m_clearSearch->setAccessibleName(QStringLiteral("Clear search"));
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_view.setHistorySearchText(QString()); });
    searchRow->addWidget(m_clearSearch);
    toolbar->addWidget(searchBox, 1);
    toolbar->addWidget(boxedSymbolButton(&m_folder, QStringLiteral("folder"), NamedColor::Secondary,
                                         PlatformTexts::onThisSystem(u"Open Transcriptions Folder in Finder"), cost, this));
    connect(m_folder, &QToolButton::clicked, this, [this] { FolderLinks::openTranscriptionsFolder(m_folder); });
    toolbar->addWidget(boxedSymbolButton(&m_clear, QStringLiteral("trash"), NamedColor::Red,
                                         QStringLiteral("Clear All History Logs"), cost, this));
    connect(m_clear, &QToolButton::clicked, this, [this] { m_view.presentClearHistoryDialog(); });
    stack->addLayout(toolbar);

    // Filter row.
    auto* filter = new QHBoxLayout;
    filter->addWidget(PreferencesStyle::caption(QStringLiteral("Show"), this));
    m_provider = new QComboBox(this);
    m_provider->setAccessibleName(QStringLiteral("Provider"));
    m_provider->setMaximumWidth(240);
    for (const PreferencesView::ProviderFilterOption& option : PreferencesView::providerFilterOptions())
        m_provider->addItem(option.label, option.tag);
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        // Stores the chosen row's tag string as the provider filter; a negative index is ignored.
        if (index >= 0) m_view.setHistoryProviderFilter(m_provider->itemData(index).toString());
    });
    filter->addWidget(m_provider);
    filter->addStretch();
    stack->addLayout(filter);

    // Entries, or the empty text.
    m_cards = new HistoryCardList;
    m_empty = new PreferencesStyle::ToneLabel(QStringLiteral("No logs found."), NamedColor::Secondary, this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(cost ? 150 : 280);
    m_empty->setFont(PreferencesStyle::font(cost ? PreferencesStyle::FontRole::Caption : PreferencesStyle::FontRole::Callout,
                                            m_empty->font()));
    stack->addWidget(m_empty);
    if (cost) {
        m_scroll = new QScrollArea(this);
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_scroll->setMaximumHeight(220);
        m_scroll->setMinimumHeight(220);
        m_scroll->setWidget(m_cards);
        stack->addWidget(m_scroll);
    } else {
        m_cards->setParent(this);
        stack->addWidget(m_cards);
    }
    setTabOrder(m_search, m_clearSearch);
    setTabOrder(m_clearSearch, m_folder);
    setTabOrder(m_folder, m_clear);
    setTabOrder(m_clear, m_provider);

    // Each of the three changes redraws both the controls and the list, so typed text, a cleared
    // search and a new history entry all take the same path.
    connect(&view, &PreferencesView::historyChanged, this, [this] {
        redrawControls();
        redrawList();
    });
    connect(&view, &PreferencesView::historySearchTextChanged, this, [this] {
        redrawControls();
        redrawList();
    });
    connect(&view, &PreferencesView::historyProviderFilterChanged, this, [this] {
        redrawControls();
        redrawList();
    });
    redrawControls();
    redrawList();
}

void HistoryLogSection::redrawControls() {
    // Copies only when the text differs, so the box's caret and undo history are left alone while
    // the user types.
    if (m_search->text() != m_view.historySearchText()) m_search->setText(m_view.historySearchText());
    m_clearSearch->setVisible(!m_view.historySearchText().isEmpty());
    // Disabled only when nothing at all is stored, not when the filter hides everything.
    m_clear->setEnabled(!m_view.history().isEmpty());
    // A filter value with no matching row gives -1 and a blank picker. The blocker keeps setting
    // the index from raising the picker's signals.
    const int index = m_provider->findData(m_view.historyProviderFilter());
    const QSignalBlocker blocker(m_provider);
    m_provider->setCurrentIndex(index);
}

void HistoryLogSection::redrawList() {
    // Cards for the whole history; the search and the provider filter only hide them.
    m_cards->setItems(m_view.history(), [this](const HistoryItem& item) { return m_view.historyItemMatches(item); });
    // count() is the number of entries the filter shows, so a search that matches nothing shows
    // the empty text even when history exists.
    const bool empty = m_cards->count() == 0;
    m_empty->setVisible(empty);
    // m_scroll exists only in the cost placement; otherwise the card list itself is hidden or
    // shown.
    if (m_scroll) m_scroll->setVisible(!empty);
    else m_cards->setVisible(!empty);
}
