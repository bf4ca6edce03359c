/*
 * Builds the cost and history page from five sections in a fixed order, with a divider between
 * neighbours and a stretch that pushes them to the top.
 */
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/HistoryLogSection.h"
#include "ui/preferences/PreferencesPages.h"
#include "ui/preferences/StorageSections.h"
#include "ui/preferences/UsageScienceSections.h"

#include <QVBoxLayout>

QWidget* makeCostAndHistoryPage(PreferencesView& view) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("CostAndHistoryPage"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(12);
    const QList<QWidget*> sections{new StoragePrivacySection(view, page), new UsageStatisticsSection(view, page),
                                   new ProviderPricingSection(view, page), new DictationLengthSection(view, page),
                                   new HistoryLogSection(view, HistoryLogSection::Placement::costAndHistory, page)};
    for (QWidget* section : sections) {
        // Comparing with the first pointer puts a divider before every section except the first,
        // so five sections get four dividers.
        if (section != sections.first()) stack->addWidget(PreferencesStyle::divider(page));
        stack->addWidget(section);
    }
    stack->addStretch();
    return page;
}
