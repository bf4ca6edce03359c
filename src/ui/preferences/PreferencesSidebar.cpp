/*
 * Draws the preferences sidebar: a rounded search row above a list of page rows, kept in step with
 * a PreferencesView. Text typed in the field goes to the view, and the view's
 * preferenceSearchTextChanged rebuilds the rows from PreferencesPageTable::filtered.
 * activeTabChanged moves the highlight, and picking a row sets the view's active tab.
 * m_updatingSelection marks selection changes made by code so they are not sent back to the view.
 */
#include "ui/preferences/PreferencesSidebar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesView.h"

namespace {

// The rounded box behind the search row.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The rounded rectangle is inset half a pixel so its 1-pixel Mid border is drawn whole, over a
    // Base fill.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.drawPath(path);
    }
};

}  // namespace

PreferencesSidebar::PreferencesSidebar(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("PreferencesSidebar"));
    setFixedWidth(205);

    auto* box = new SearchBox;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), PreferencesStyle::NamedColor::Secondary, 14));
    m_search = new QLineEdit;
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search preferences…"));
    m_search->setAccessibleName(QStringLiteral("Search preferences"));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent Base lets the SearchBox fill show through the frameless field.
    QPalette transparent = m_search->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(transparent);
    row->addWidget(m_search, 1);
    m_clear = new QToolButton;
    m_clear->setAutoRaise(true);
    m_clear->setIconSize(QSize(14, 14));
    m_clear->setFixedSize(18, 18);
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setFocusPolicy(Qt::NoFocus);
    SymbolIcon::apply(m_clear, QStringLiteral("xmark.circle.fill"));
    m_clear->setVisible(false);
    row->addWidget(m_clear);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("PreferencesPageList"));
    m_list->setAccessibleName(QStringLiteral("Preference pages"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(18, 18));
    m_list->setSpacing(1);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 14, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(box);
    layout->addWidget(m_list, 1);

    m_search->installEventFilter(this);
    // textEdited fires only for user edits, not for setText, so syncing the field from the view
    // below does not echo back.
    connect(m_search, &QLineEdit::textEdited, &m_view, &PreferencesView::setPreferenceSearchText);
    connect(m_clear, &QToolButton::clicked, &m_view, &PreferencesView::clearSearch);
    connect(&m_view, &PreferencesView::preferenceSearchTextChanged, this, [this] {
        const QString text = m_view.preferenceSearchText();
        // Setting the text only when it differs leaves the cursor where the user is typing.
        if (m_search->text() != text) m_search->setText(text);
        m_clear->setVisible(!text.isEmpty());
        rebuildRows();
    });
    connect(&m_view, &PreferencesView::activeTabChanged, this, [this] { selectActiveRow(); });
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Ignored while rows are rebuilt or reselected by code, and when the current row becomes
        // null, so only a user's pick changes the active tab.
        if (m_updatingSelection || !item) return;
        m_view.setActiveTab(item->data(Qt::UserRole).toInt());
    });
    rebuildRows();
}

QList<int> PreferencesSidebar::visiblePageIDs() const {
    QList<int> ids;
    for (int row = 0; row < m_list->count(); ++row) ids.append(m_list->item(row)->data(Qt::UserRole).toInt());
    return ids;
}

void PreferencesSidebar::rebuildRows() {
    m_updatingSelection = true;
    // clear() and the new rows can move the current item; the flag keeps those moves from reaching
    // the view.
    m_list->clear();
    for (const PreferencesPage& page : PreferencesPageTable::filtered(m_view.preferenceSearchText())) {
        auto* item = new QListWidgetItem(SymbolIcon::icon(page.icon, PreferencesStyle::NamedColor::Blue), page.title,
                                         m_list);
        // The page id in UserRole is what visiblePageIDs and selectActiveRow read; UserRole + 1
        // holds the symbol name.
        item->setData(Qt::UserRole, page.id);
        item->setData(Qt::UserRole + 1, page.icon);
        item->setData(Qt::AccessibleTextRole, page.title);
        item->setSizeHint(QSize(0, 28));
    }
    m_updatingSelection = false;
    // Reselecting after each rebuild keeps the active page highlighted whenever its row survives
    // the filter.
    selectActiveRow();
}

void PreferencesSidebar::selectActiveRow() {
    m_updatingSelection = true;
    const int active = m_view.activeTab();
    QListWidgetItem* match = nullptr;
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(Qt::UserRole).toInt() == active) match = m_list->item(row);
    }
    if (match) {
        m_list->setCurrentItem(match);
    } else {
        // An id without a row (filtered out, or a page id of no page) highlights nothing.
        m_list->setCurrentItem(nullptr);
        m_list->clearSelection();
    }
    m_updatingSelection = false;
}

void PreferencesSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor tint = palette().color(QPalette::Base);
    // The sidebar is tinted with Base at 35% opacity rather than filled solid.
    tint.setAlphaF(0.35f);
    painter.fillRect(rect(), tint);
}

bool PreferencesSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Esc is consumed here, so it never reaches the field; the list takes the focus instead.
        m_list->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
