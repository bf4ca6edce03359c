#include "ui/preferences/PreferencesPages.h"

QWidget* makeCostAndHistoryPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("Cost & History")); }
