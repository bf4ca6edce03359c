#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// Kernel notifications about one folder's entries: files created, written, renamed in or
// out, or deleted, and the folder itself deleted, moved or unmounted. Events arrive on the
// main thread through the event loop; nothing polls. One signal stands for any number of
// events read at once, so a burst costs one wake-up per read.
class FolderEvents : public QObject {
    Q_OBJECT
public:
    // Starts watching `path`; none plus `error` when the folder cannot be watched.
    static std::unique_ptr<FolderEvents> watch(const QString& path, QString* error = nullptr);
    ~FolderEvents() override = default;

signals:
    void changed();
    // The watched folder is gone from its path (deleted, moved away, unmounted, or replaced
    // by another folder of the same name): this watch sees nothing there any more. Sent once;
    // connect it queued to destroy the watch in answer.
    void folderGone();

protected:
    FolderEvents() = default;
};
