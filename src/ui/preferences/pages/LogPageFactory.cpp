#include "ui/preferences/PreferencesPages.h"

QWidget* makeLogPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("Log")); }
