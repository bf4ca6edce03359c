#include "ui/diagnostics/TestWindowPreferencesView.h"
#include "ui/preferences/PreferencesPages.h"

// Made anew each time the page is shown, so a test always starts disarmed and empty.
QWidget* makeTestWindowPage(PreferencesView&) { return new TestWindowPreferencesView; }
