/*
 * Hosts the history log section in its log-page placement, with wider margins than the cost page
 * and a stretch below it.
 */
#include "ui/preferences/HistoryLogSection.h"
#include "ui/preferences/PreferencesPages.h"

#include <QVBoxLayout>

QWidget* makeLogPage(PreferencesView& view) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("LogPage"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->addWidget(new HistoryLogSection(view, HistoryLogSection::Placement::logPage, page));
    stack->addStretch();
    return page;
}
