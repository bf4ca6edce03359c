#pragma once

#include <QString>

class QWidget;
class PreferencesView;

// One factory per page of the preferences window; each lives in its own file under
// pages/. The view calls a factory the first time its page is shown and keeps the page
// (the Test Window page is made anew each time it is shown); a kept page listens to the
// view's signals to redraw.
QWidget* makeGeneralProvidersPage(PreferencesView& view);  // ids 0, 9 and ids without a page
QWidget* makeAudioVocabularyPage(PreferencesView& view);   // 1
QWidget* makeCostAndHistoryPage(PreferencesView& view);    // 2
QWidget* makeWatchFolderPage(PreferencesView& view);       // 3
QWidget* makeEnrichmentPage(PreferencesView& view);        // 4
QWidget* makeTestWindowPage(PreferencesView& view);        // 5
QWidget* makeLogPage(PreferencesView& view);               // 6
QWidget* makeSpeechHealthPage(PreferencesView& view);      // 7
QWidget* makeAboutPage(PreferencesView& view);             // 8

// A page that only shows its title, for pages this build does not have yet.
QWidget* makePlaceholderPage(const QString& title);
