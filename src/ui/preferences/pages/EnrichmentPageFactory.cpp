#include "ui/preferences/EnrichmentPreferencesView.h"
#include "ui/preferences/PreferencesPages.h"

QWidget* makeEnrichmentPage(PreferencesView&) { return new EnrichmentPreferencesView; }
