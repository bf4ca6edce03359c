#include "automation/WatchFolderManager.h"
#include "ui/preferences/PreferencesPages.h"
#include "ui/preferences/WatchFolderView.h"

// The page shows the shared manager's state only; the view's own fields are not needed.
QWidget* makeWatchFolderPage(PreferencesView&) { return new WatchFolderView(WatchFolderManager::shared()); }
