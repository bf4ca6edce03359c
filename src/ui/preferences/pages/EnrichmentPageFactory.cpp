#include "ui/preferences/EnrichmentPreferencesView.h"
#include "ui/preferences/PreferencesPages.h"

#include <QScrollArea>

// The page is a vertical scroll view of its own, with its indicators shown.
QWidget* makeEnrichmentPage(PreferencesView&) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(new EnrichmentPreferencesView);
    return scroll;
}
