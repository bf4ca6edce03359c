/*
 * Returns a new About page; it needs nothing from the view.
 */
#include "ui/preferences/AboutPage.h"
#include "ui/preferences/PreferencesPages.h"

QWidget* makeAboutPage(PreferencesView&) { return new AboutPage; }
