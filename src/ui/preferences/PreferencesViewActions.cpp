// The history filter, the storage actions and the dialogs of the preferences view.
#include <QMessageBox>
#include <QPushButton>

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/FolderLinks.h"
#include "ui/preferences/LanguageSelectionView.h"
#include "ui/preferences/PreferencesView.h"

// Copies the items that pass historyItemMatches, keeping the order of m_history; an empty history
// gives an empty list.
QList<HistoryItem> PreferencesView::filteredHistory() const {
    QList<HistoryItem> result;
    for (const HistoryItem& item : m_history) {
        if (historyItemMatches(item)) result.append(item);
    }
    return result;
}

bool PreferencesView::historyItemMatches(const HistoryItem& item) const {
    // The tag "All" turns the provider filter off; any other tag must equal the item's engine
    // exactly. For example, an engine name containing "GPT Live" is mapped to "OpenAI GPT Live"
    // first, so the filter "OpenAI GPT Live" keeps it.
    if (m_historyProviderFilter != QLatin1String("All")) {
        // Live sessions that fell back to the file service are still live sessions.
        const QString engine = item.engine.contains(QLatin1String("GPT Live")) ? QStringLiteral("OpenAI GPT Live")
                                                                               : item.engine;
        if (engine != m_historyProviderFilter) return false;
    }
    // An empty search keeps every item that passed the provider filter.
    if (m_historySearchText.isEmpty()) return true;
    // An absent text never matches. The search is a case-insensitive substring test, and a hit in
    // the text, the translation or the enrichment is enough.
    const auto contains = [this](const std::optional<QString>& text) {
        return text && text->contains(m_historySearchText, Qt::CaseInsensitive);
    };
    return contains(item.text) || contains(item.translationText) || contains(item.enrichmentText);
}

// The store is emptied and the update is posted before the local list is cleared and the figures
// are re-read, so refreshUsageStatistics reads the empty store. Recoverable audio is never touched
// here.
void PreferencesView::clearHistory(bool deleteExportedFiles) {
    UsageTracker::saveHistory({});
    NotificationCenter::defaultCenter().post(QString::fromLatin1(UsageTracker::kUsageStatsUpdated));
    setHistory({});
    refreshUsageStatistics();
    QString notice;
    if (deleteExportedFiles) {
        // The notice wording depends on the failure count. For example, 3 deleted and 1 failed
        // gives "Deleted 3 exported text file(s); 1 could not be deleted."
        const auto [deleted, failed] = UsageTracker::clearExportedTranscriptionFiles();
        notice = failed == 0
                     ? QStringLiteral("History was cleared with %1 exported text file(s). Recoverable audio was left "
                                      "unchanged.")
                           .arg(deleted)
                     : QStringLiteral("History was cleared. Deleted %1 exported text file(s); %2 could not be deleted. "
                                      "Recoverable audio was left unchanged.")
                           .arg(deleted)
                           .arg(failed);
    } else {
        notice = QStringLiteral("History was cleared. Exported text files and recoverable audio were left unchanged.");
    }
    setStorageNotice(notice);
}

void PreferencesView::deleteRecoverableRecordings() {
    // The notice uses the same pattern as clearHistory: the short wording when nothing failed,
    // otherwise both counts.
    const AudioRecorder::DeleteAllResult result = AudioRecorder::shared().deleteAllRecoverableRecordings();
    setStorageNotice(result.failed == 0
                         ? QStringLiteral("Deleted %1 recoverable recording(s).").arg(result.deleted)
                         : QStringLiteral("Deleted %1 recording(s); %2 could not be deleted.")
                               .arg(result.deleted)
                               .arg(result.failed));
}

void PreferencesView::saveTargetLanguages(const QStringList& languages) {
    // Only the store is written here; openLanguageSheet updates m_selectedLanguages itself before
    // calling this.
    Defaults::standard().set(QStringLiteral("SelectedTargetLanguages"), languages);
}

namespace {

// A window-modal question whose buttons come in the order given; each runs its action.
QMessageBox* makeConfirmation(QWidget* parent, const QString& objectName, const QString& title,
                              const QString& message) {
    // WA_DeleteOnClose frees the box once it closes, and WindowModal blocks only the parent
    // window. PlainText keeps the title from being read as rich text.
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    return box;
}

void addDialogButton(QMessageBox* box, const QString& label, QMessageBox::ButtonRole role, std::function<void()> action) {
    QPushButton* button = box->addButton(label, role);
    button->setAccessibleName(label);
    // A button with no action, such as Cancel, only closes the box.
    if (action) QObject::connect(button, &QPushButton::clicked, box, std::move(action));
    // Return and Esc both choose the harmless answer; a destructive one takes a deliberate click.
    if (role == QMessageBox::RejectRole) {
        box->setEscapeButton(button);
        box->setDefaultButton(button);
    }
}

}  // namespace

void PreferencesView::presentClearHistoryDialog() {
    QMessageBox* box = makeConfirmation(
        this, QStringLiteral("ClearHistoryDialog"), QStringLiteral("Clear Transcription History"),
        QStringLiteral("History is stored inside Vellicor. Exported text files are separate. Recoverable audio is "
                       "never deleted by either choice and has its own controls."));
    // The guarded pointer makes each action do nothing if the view has been destroyed by the time
    // the button fires.
    QPointer<PreferencesView> self(this);
    // The two destructive buttons differ only in whether exported text files are deleted as well.
    addDialogButton(box, QStringLiteral("Clear History Only"), QMessageBox::DestructiveRole, [self] {
        if (self) self->clearHistory(false);
    });
    addDialogButton(box, QStringLiteral("Clear History and Exported Text Files"), QMessageBox::DestructiveRole, [self] {
        if (self) self->clearHistory(true);
    });
    addDialogButton(box, QStringLiteral("Cancel"), QMessageBox::RejectRole, {});
    // open() returns at once, and the choice arrives later through the button's clicked signal.
    box->open();
}

void PreferencesView::presentDeleteRecoveriesDialog() {
    QMessageBox* box = makeConfirmation(
        this, QStringLiteral("DeleteRecoveriesDialog"), QStringLiteral("Delete Recoverable Recordings?"),
        QStringLiteral("This permanently deletes WAV files kept after incomplete or failed transcriptions. History "
                       "and exported text files are not changed."));
    QPointer<PreferencesView> self(this);
    addDialogButton(box, QStringLiteral("Delete All Recoverable Audio"), QMessageBox::DestructiveRole, [self] {
        if (self) self->deleteRecoverableRecordings();
    });
    addDialogButton(box, QStringLiteral("Cancel"), QMessageBox::RejectRole, {});
    box->open();
}

// All of the work, including the fallback notice, is left to FolderLinks.
void PreferencesView::openRecoverableRecordingsFolder() { FolderLinks::openRecoverableRecordingsFolder(this); }

void PreferencesView::openLanguageSheet() {
    // A LanguageSelectionView among the direct children means the sheet is already open, so a
    // second call returns without making another one.
    if (findChild<LanguageSelectionView*>(QString(), Qt::FindDirectChildrenOnly)) return;  // already open
    auto* sheet = new LanguageSelectionView(m_selectedLanguages, this);
    // Each change in the sheet updates the view state and the store right away, not only when the
    // sheet closes.
    connect(sheet, &LanguageSelectionView::selectedLanguagesChanged, this, [this](const QStringList& languages) {
        setSelectedLanguages(languages);
        saveTargetLanguages(languages);
    });
    // The flag clears whatever the sheet's result is, so a later presentLanguageSheet can open it
    // again.
    connect(sheet, &QDialog::finished, this, [this] { setShowingLanguageSheet(false); });
    sheet->open();
}
