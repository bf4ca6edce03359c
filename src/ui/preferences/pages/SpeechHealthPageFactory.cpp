#include "ui/preferences/PreferencesPages.h"

QWidget* makeSpeechHealthPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("Speech Health")); }
