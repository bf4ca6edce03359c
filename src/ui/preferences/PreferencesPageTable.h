#pragma once

#include <QList>
#include <QString>

// One row of the preferences sidebar.
struct PreferencesPage {
    int id = 0;
    QString title;
    QString icon;      // symbol name, resolved to a bundled icon
    QString keywords;  // search words separated by blanks

    bool operator==(const PreferencesPage&) const = default;
};

namespace PreferencesPageTable {

// Page ids, as stored under "SelectedPreferencesPage".
enum PageId {
    General = 0,
    AudioVocabulary = 1,
    CostHistory = 2,
    WatchFolder = 3,
    Enrichment = 4,
    TestWindow = 5,
    Log = 6,
    SpeechHealth = 7,
    About = 8,
    Providers = 9,
};

// Every page, in sidebar order.
const QList<PreferencesPage>& pages();
// The page with this id, or nullptr for an id without a page of its own.
const PreferencesPage* page(int id);
// Pages whose title, or else keywords, contain the trimmed search text (case-insensitive),
// in sidebar order; every page when the trimmed text is empty.
QList<PreferencesPage> filtered(const QString& searchText);

}  // namespace PreferencesPageTable
