/*
 * Returns a placeholder page titled for AI enrichment.
 */
#include "ui/preferences/PreferencesPages.h"

QWidget* makeEnrichmentPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("AI Enrichment")); }
