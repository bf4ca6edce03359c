#pragma once

class QWidget;
class WatchFolderManager;

// The buttons that show one of the application's folders in the file manager. Where nothing
// opens the folder, a notice modal to `from`'s window names it as selectable text instead.
namespace FolderLinks {

void openTranscriptionsFolder(QWidget* from);
void openRecoverableRecordingsFolder(QWidget* from);
void openWatchFolder(WatchFolderManager& manager, QWidget* from);

}  // namespace FolderLinks
