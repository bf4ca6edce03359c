/*
 * Builds a page that shows only its title, in the Title2 preferences font, with a stretch below
 * keeping the label at the top.
 */
#include "ui/preferences/PreferencesPages.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/controls/PreferencesStyle.h"

QWidget* makePlaceholderPage(const QString& title) {
    // Made without a parent; the caller owns it until it is placed in a layout or stack.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("PlaceholderPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Title2, label->font()));
    label->setAccessibleName(title);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}
