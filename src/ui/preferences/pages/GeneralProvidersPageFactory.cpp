#include <QLabel>
#include <QVBoxLayout>

#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesPages.h"
#include "ui/preferences/PreferencesStyle.h"
#include "ui/preferences/PreferencesView.h"

// Pages 0 and 9 share one page whose sections follow the selected page id; an id without
// a page of its own shows no section.
QWidget* makeGeneralProvidersPage(PreferencesView& view) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    title->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Title2, title->font()));
    layout->addWidget(title);
    layout->addStretch();
    const auto redraw = [&view, title] {
        const int id = view.activeTab();
        const PreferencesPage* entry = PreferencesPageTable::page(id);
        const bool shown = entry && (id == PreferencesPageTable::General || id == PreferencesPageTable::Providers);
        title->setText(shown ? entry->title : QString());
        title->setAccessibleName(title->text());
        title->setVisible(shown);
    };
    QObject::connect(&view, &PreferencesView::activeTabChanged, title, redraw);
    redraw();
    return page;
}
