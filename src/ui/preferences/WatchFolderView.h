#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SymbolView;
class WatchFolderManager;

// The Watch Folder page: the watched folder, the Start/Stop, Choose and Reveal buttons,
// the Trash option, the manager's one-line status with the queue size, and "Retry Files".
// It holds no state of its own: everything it shows is the manager's published state,
// redrawn whenever the manager announces a change.
class WatchFolderView : public QWidget {
    Q_OBJECT
public:
    explicit WatchFolderView(WatchFolderManager& manager, QWidget* parent = nullptr);

    // Stop when watching, start otherwise; stopping here also turns the setting off, so
    // the choice holds across launches.
    void toggleWatching();

private:
    void redrawFolder();
    void redrawWatching();
    void redrawTrashOption();
    void redrawStatus();
    void redrawDot();
    void redrawQueue();

    WatchFolderManager& m_manager;
    QPlainTextEdit* m_path = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_revealButton = nullptr;
    QPushButton* m_toggleButton = nullptr;
    QCheckBox* m_trashOption = nullptr;
    SymbolView* m_dot = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_queued = nullptr;
    QPushButton* m_retryButton = nullptr;
};
