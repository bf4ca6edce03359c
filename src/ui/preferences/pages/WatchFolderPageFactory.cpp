#include "ui/preferences/PreferencesPages.h"

QWidget* makeWatchFolderPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("Watch Folder")); }
