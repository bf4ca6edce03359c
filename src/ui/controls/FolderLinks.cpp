/*
 * Opens three application folders, each through the reveal function of the code that owns it. Each
 * call passes a callback to use when no file manager opens the folder. noticeFor builds that
 * callback, which presents an AddressNotice showing the folder path with native separators.
 */
#include "ui/controls/FolderLinks.h"

#include <QDir>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "automation/WatchFolderManager.h"
#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "ui/controls/AddressNotice.h"

namespace FolderLinks {
namespace {

// Shows the notice for a folder no file manager opened: `lead` says what the folder holds.
std::function<void(const QString&)> noticeFor(QWidget* from, const QString& objectName, const QString& title,
                                              const QString& lead) {
    // `from` is held as a QPointer, so it turns null if the widget is destroyed before the
    // callback runs, and the notice then receives that null pointer.
    return [from = QPointer<QWidget>(from), objectName, title, lead](const QString& folder) {
        // With the lead "The watch folder is", the message reads "No file manager could open the
        // folder. The watch folder is:", followed by the path.
        AddressNotice::present(from, objectName, title, QStringLiteral("No file manager could open the folder. %1:").arg(lead),
                            QDir::toNativeSeparators(folder));
    };
}

}  // namespace

void openTranscriptionsFolder(QWidget* from) {
    UsageTracker::revealTranscriptionsFolder(noticeFor(from, QStringLiteral("TranscriptionsFolderNotice"),
                                                       QStringLiteral("Transcriptions Folder"),
                                                       QStringLiteral("The exported text files are in")));
}

void openRecoverableRecordingsFolder(QWidget* from) {
    AudioRecorder::revealRecoverableRecordingsFolder(noticeFor(from, QStringLiteral("RecoverableFolderNotice"),
                                                               QStringLiteral("Recoverable Recordings"),
                                                               QStringLiteral("The recoverable recordings are in")));
}

// The watch folder comes from the manager instance passed in; the other two folders go through
// static functions.
void openWatchFolder(WatchFolderManager& manager, QWidget* from) {
    manager.revealFolder(noticeFor(from, QStringLiteral("WatchFolderNotice"), QStringLiteral("Watch Folder"),
                                   QStringLiteral("The watch folder is")));
}

}  // namespace FolderLinks
