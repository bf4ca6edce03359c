#include "ui/preferences/PreferencesPages.h"

QWidget* makeTestWindowPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("Test Window")); }
