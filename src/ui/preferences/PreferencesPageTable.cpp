/*
 * Holds the fixed list of preferences pages behind the sidebar and answers lookups and searches
 * against it. pages() builds the table once, in sidebar order, which is not the order of the ids;
 * page() and filtered() both walk that same table.
 */
#include "ui/preferences/PreferencesPageTable.h"

#include "platform/PlatformTexts.h"

namespace PreferencesPageTable {

const QList<PreferencesPage>& pages() {
    // Each row pairs an id with a title, a symbol name and search keywords; two keyword lists pass
    // through PlatformTexts::onThisSystem rather than being used as written.
    static const QList<PreferencesPage> table = {
        {General, QStringLiteral("General"), QStringLiteral("gearshape"),
         PlatformTexts::onThisSystem(u"startup login updates hotkey display menu bar app icon clipboard paste sounds")},
        {Providers, QStringLiteral("Providers"), QStringLiteral("cpu"),
         QStringLiteral("provider engine meta openai gemini apple whisper api key language translation")},
        {AudioVocabulary, QStringLiteral("Audio & Vocabulary"), QStringLiteral("waveform"),
         QStringLiteral("microphone audio level vocabulary csv phonetic words")},
        {SpeechHealth, QStringLiteral("Speech Health"), QStringLiteral("stethoscope"),
         PlatformTexts::onThisSystem(u"speech health microphone permission device apple on device whisper memory "
                                     u"shortcut conflict recovery")},
        {CostHistory, QStringLiteral("Cost & History"), QStringLiteral("dollarsign.circle"),
         QStringLiteral("cost usage billing history library search transcript provider")},
        {Log, QStringLiteral("Log"), QStringLiteral("doc.text.magnifyingglass"),
         QStringLiteral("log history search transcript transcription provider")},
        {Enrichment, QStringLiteral("AI Enrichment"), QStringLiteral("sparkles"),
         QStringLiteral("summary action items key points chapters sentiment pro")},
        {WatchFolder, QStringLiteral("Watch Folder"), QStringLiteral("folder.badge.gearshape"),
         QStringLiteral("watch folder automatic batch trash files")},
        {About, QStringLiteral("About"), QStringLiteral("info.circle"),
         QStringLiteral("about version build updates newsletter support privacy website manual")},
        {TestWindow, QStringLiteral("Test Window"), QStringLiteral("text.bubble"),
         QStringLiteral("test speech recognition microphone record compare engine")},
    };
    return table;
}

const PreferencesPage* page(int id) {
    for (const PreferencesPage& entry : pages()) {
        // Ids are unique in the table, so the first match is the only one; the pointer refers into
        // the static table and stays valid.
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

QList<PreferencesPage> filtered(const QString& searchText) {
    const QString query = searchText.trimmed();
    // A query of only blanks trims to empty and returns the whole table.
    if (query.isEmpty()) return pages();
    QList<PreferencesPage> result;
    for (const PreferencesPage& entry : pages()) {
        // Substring match on title or keywords, with each row added at most once and in table
        // order: "watch" is found in the Watch Folder title, "billing" in the Cost & History
        // keywords.
        if (entry.title.contains(query, Qt::CaseInsensitive) || entry.keywords.contains(query, Qt::CaseInsensitive))
            result.append(entry);
    }
    return result;
}

}  // namespace PreferencesPageTable
