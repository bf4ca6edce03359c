/*
 * Runs a dialog that picks translation target languages from a fixed, sorted list narrowed by a
 * search field. Each change to the search text calls rebuildRows, which refills the list from
 * filteredLanguages and then calls refreshMarks to set each row's UserRole flag, and
 * CheckmarkDelegate paints that flag as a checkmark. A click or activation on a row goes through
 * toggle and setSelected, which replace m_selected, refresh the marks and emit
 * selectedLanguagesChanged. m_selected lives apart from the rows, so narrowing the search never
 * drops a chosen language.
 */
#include "ui/preferences/LanguageSelectionView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"

namespace {

// Draws a row as usual and, for a chosen language, the checkmark at the trailing edge.
class CheckmarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the normal row first so the mark lies on top of it, and paints nothing extra unless
    // refreshMarks set UserRole true. The 14-pixel mark sits 8 pixels in from the trailing edge
    // and is centred vertically: for a row whose right() is 299 and centre y is 112, the mark rect
    // is 277, 105, 14×14.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(Qt::UserRole).toBool()) return;
        const int side = 14;
        const QRect mark(option.rect.right() - side - 8, option.rect.center().y() - side / 2, side, side);
        SymbolIcon::icon(QStringLiteral("checkmark"), PreferencesStyle::NamedColor::Blue).paint(painter, mark);
    }

    // Keeps the style's width but raises the row height to at least 24, which leaves room for the
    // 14-pixel mark with small fonts.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 24));
        return size;
    }
};

}  // namespace

LanguageSelectionView::LanguageSelectionView(const QStringList& selectedLanguages, QWidget* parent)
    : QDialog(parent), m_selected(selectedLanguages) {
    setObjectName(QStringLiteral("LanguageSelectionView"));
    setWindowTitle(QStringLiteral("Select Translation Languages"));
    // Closing deletes the dialog, so a caller sees its choices through selectedLanguagesChanged as
    // they happen rather than by reading the dialog afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedSize(320, 380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = PreferencesStyle::sectionTitle(QStringLiteral("Select Translation Languages"));
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, 12, 0, 12);
    layout->addWidget(title);

    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Search languages..."));
    m_search->setAccessibleName(QStringLiteral("Search languages"));
    m_search->setClearButtonEnabled(true);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 8);
    searchRow->addWidget(m_search);
    layout->addLayout(searchRow);

    m_list = new QListWidget;
    m_list->setAccessibleName(QStringLiteral("Languages"));
    m_list->setFixedHeight(250);
    // Which rows are chosen is shown by the checkmark, not by Qt's selection, so selection is
    // turned off while itemClicked and itemActivated still fire.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setItemDelegate(new CheckmarkDelegate(m_list));
    layout->addWidget(m_list);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    auto* clear = new QPushButton(QStringLiteral("Clear All"));
    clear->setAccessibleName(QStringLiteral("Clear All"));
    // Done is the default button and Clear All is not auto-default, so pressing Enter in the
    // search field means Done and never clears the list.
    clear->setAutoDefault(false);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setAccessibleName(QStringLiteral("Done"));
    done->setDefault(true);
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(done);
    layout->addLayout(buttons);

    // Each keystroke rebuilds the whole list; with at most 40 rows this is cheap.
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { toggle(item->text()); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { toggle(item->text()); });
    connect(clear, &QPushButton::clicked, this, &LanguageSelectionView::clearAll);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    setTabOrder(m_search, m_list);
    setTabOrder(m_list, clear);
    setTabOrder(clear, done);
    // Fills the list for the empty search text, with marks taken from the list passed in.
    rebuildRows();
}

const QStringList& LanguageSelectionView::allLanguages() {
    // The function-local static is built once, on the first call, and every later call returns the
    // same sorted list.
    static const QStringList sorted = [] {
        QStringList names = {
            "English", "Spanish", "French", "German", "Urdu", "Chinese (Simplified)", "Chinese (Traditional)",
            "Japanese", "Korean", "Italian", "Portuguese", "Russian", "Arabic", "Hindi", "Dutch", "Swedish",
            "Turkish", "Polish", "Vietnamese", "Thai", "Malay", "Indonesian", "Hebrew", "Greek", "Danish",
            "Finnish", "Norwegian", "Romanian", "Czech", "Slovak", "Hungarian", "Ukrainian", "Bengali", "Punjabi",
            "Tamil", "Telugu", "Marathi", "Persian / Farsi", "Tagalog", "Swahili"};
        // QString's operator< compares UTF-16 code units, so "Chinese (Simplified)" sorts before
        // "Chinese (Traditional)".
        std::sort(names.begin(), names.end());  // code-point order
        return names;
    }();
    return sorted;
}

QStringList LanguageSelectionView::filteredLanguages(const QString& searchText) {
    // Empty text returns the full list. Text that is not empty is matched as given, untrimmed: a
    // single space matches only names that contain a space, such as "Persian / Farsi".
    if (searchText.isEmpty()) return allLanguages();
    QStringList result;
    for (const QString& name : allLanguages()) {
        if (name.contains(searchText, Qt::CaseInsensitive)) result.append(name);
    }
    return result;
}

QStringList LanguageSelectionView::toggled(const QStringList& selected, const QString& name) {
    QStringList result = selected;
    // removeAll also drops duplicate entries. An added name goes to the end, so the list keeps
    // click order: toggling "Dutch" in {"French","German"} gives {"French","German","Dutch"}.
    if (result.contains(name)) result.removeAll(name);
    else result.append(name);
    return result;
}

QString LanguageSelectionView::searchText() const { return m_search->text(); }

void LanguageSelectionView::setSearchText(const QString& text) { m_search->setText(text); }

QStringList LanguageSelectionView::visibleLanguages() const {
    QStringList names;
    // Reads the names back from the widget, so the result reflects the current filter.
    for (int row = 0; row < m_list->count(); ++row) names.append(m_list->item(row)->text());
    return names;
}

void LanguageSelectionView::toggle(const QString& name) { setSelected(toggled(m_selected, name)); }

// Emits selectedLanguagesChanged even when nothing was chosen.
void LanguageSelectionView::clearAll() { setSelected({}); }

void LanguageSelectionView::setSelected(const QStringList& languages) {
    // Emits on every call, even when the new list equals the old one.
    m_selected = languages;
    refreshMarks();
    emit selectedLanguagesChanged(m_selected);
}

void LanguageSelectionView::rebuildRows() {
    // clear() deletes the old items, so no pointer to a row survives a rebuild.
    m_list->clear();
    for (const QString& name : filteredLanguages(m_search->text())) {
        auto* item = new QListWidgetItem(name, m_list);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    refreshMarks();
}

void LanguageSelectionView::refreshMarks() {
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        // The match is exact and case-sensitive. A stored name that is not in the built-in list
        // never gets a mark, but it stays in m_selected.
        const bool chosen = m_selected.contains(item->text());
        item->setData(Qt::UserRole, chosen);
        // Gives assistive tools "Selected" for a chosen row, because the checkmark is only
        // painted.
        item->setData(Qt::AccessibleDescriptionRole, chosen ? QStringLiteral("Selected") : QString());
    }
}
