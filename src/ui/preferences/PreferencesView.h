#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "capture/MicrophoneDevice.h"
#include "history/HistoryItem.h"

class QStackedWidget;
class PreferencesSidebar;
class PreferencesHeader;

// The root view of the preferences window, created once for the life of the process.
// It owns the view state the pages share (each field with its change signal), hosts the
// pages in its detail area, selects a page when asked by notification, and presents the
// language sheet and the two storage dialogs.
//
// Fields backed by the settings store read Defaults::standard() on every get and are
// redrawn on its valueChanged(key); filling a control never writes the store back.
class PreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesView(QWidget* parent = nullptr);
    ~PreferencesView() override;

    // One row of the history's provider menu: the label shown and the tag stored in
    // historyProviderFilter.
    struct ProviderFilterOption {
        QString label;
        QString tag;
    };
    static const QList<ProviderFilterOption>& providerFilterOptions();

    // Short engine name of the header's LIVE badge; "Unknown Engine" for ids outside 0 to 5.
    static QString activeEngineShortName(qint64 engineID);

    // ---- Settings-backed fields
    QString selectedMicrophoneID() const;  // "SelectedMicrophoneID"
    void setSelectedMicrophoneID(const QString& id);
    qint64 transcriptionEngine() const;  // "TranscriptionEngine", 1 when absent
    void setTranscriptionEngine(qint64 engineID);
    bool exportTranscriptionFiles() const;  // "ExportTranscriptionFiles"
    void setExportTranscriptionFiles(bool enabled);
    // "SelectedPreferencesPage", 0 when absent. The view keeps the page it shows and stores
    // each change off the GUI thread; a change by another writer is taken over.
    int activeTab() const { return m_activeTab; }
    void setActiveTab(int pageID);
    qint64 appearanceMode() const;  // "AppearanceMode": 0 follow the desktop, 1 light, 2 dark

    // ---- View state
    QList<MicrophoneDevice> availableMics() const { return m_availableMics; }
    void setAvailableMics(const QList<MicrophoneDevice>& mics);
    QString vocabInput() const { return m_vocabInput; }
    void setVocabInput(const QString& text);
    bool microphoneMeterRequested() const { return m_microphoneMeterRequested; }
    void setMicrophoneMeterRequested(bool requested);
    QStringList selectedLanguages() const { return m_selectedLanguages; }
    void setSelectedLanguages(const QStringList& languages);
    bool showingLanguageSheet() const { return m_showingLanguageSheet; }
    void setShowingLanguageSheet(bool showing);
    QString preferenceSearchText() const { return m_preferenceSearchText; }
    void setPreferenceSearchText(const QString& text);
    QList<HistoryItem> history() const { return m_history; }
    void setHistory(const QList<HistoryItem>& items);
    QString historySearchText() const { return m_historySearchText; }
    void setHistorySearchText(const QString& text);
    QString historyProviderFilter() const { return m_historyProviderFilter; }
    void setHistoryProviderFilter(const QString& tag);
    std::optional<QString> storageNotice() const { return m_storageNotice; }
    void setStorageNotice(const std::optional<QString>& notice);
    double totalDuration() const { return m_totalDuration; }
    qint64 totalWords() const { return m_totalWords; }
    double totalCost() const { return m_totalCost; }
    double lastDuration() const { return m_lastDuration; }
    qint64 lastWords() const { return m_lastWords; }
    double lastCost() const { return m_lastCost; }
    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    void setLaunchAtLoginEnabled(bool enabled);
    std::optional<QString> launchAtLoginMessage() const { return m_launchAtLoginMessage; }
    void setLaunchAtLoginMessage(const std::optional<QString>& message);
    bool automaticUpdateChecks() const { return m_automaticUpdateChecks; }
    void setAutomaticUpdateChecks(bool enabled);

    // ---- Operations
    // Empties the sidebar search, then shows the page.
    void selectPage(int pageID);
    // The page a page notification ("OpenTestWindowPreferences", ...) selects.
    static std::optional<int> pageForRequest(const QString& notificationName);
    void clearSearch() { setPreferenceSearchText(QString()); }
    // Items of history that pass the provider filter and the search, in stored order.
    QList<HistoryItem> filteredHistory() const;
    bool historyItemMatches(const HistoryItem& item) const;
    // Re-reads the six usage figures and the stored history (a long history arrives a
    // moment later: it is decoded off the GUI thread).
    void refreshUsageStatistics();
    void clearHistory(bool deleteExportedFiles);
    void deleteRecoverableRecordings();
    // Stores the list under "SelectedTargetLanguages" (an empty list stays stored as empty).
    void saveTargetLanguages(const QStringList& languages);
    void presentClearHistoryDialog();
    void presentDeleteRecoveriesDialog();
    // Opens the recoverable recordings in the file manager; where none opens them, a notice
    // names the folder instead.
    void openRecoverableRecordingsFolder();
    // Sets showingLanguageSheet, which opens the sheet (it clears when the sheet closes).
    void presentLanguageSheet() { setShowingLanguageSheet(true); }

    // Reports whether opening at login is enabled and, when the desktop needs the user's
    // approval, the message to show. The login-item service installs it; none reads "off".
    struct LaunchAtLoginStatus {
        bool enabled = false;
        std::optional<QString> message;
    };
    using LaunchAtLoginReader = std::function<LaunchAtLoginStatus()>;
    static void setLaunchAtLoginReader(LaunchAtLoginReader reader);

    // Appear-time lookups still running on other threads (tests wait for none).
    static int backgroundWorkInFlight();

    // The widget shown for a page id right now, for tests and tools. Pages are made only
    // when first shown: null until the view is shown or a page is selected.
    QWidget* currentPageWidget() const;
    PreferencesSidebar* sidebar() const { return m_sidebar; }
    PreferencesHeader* header() const { return m_header; }

signals:
    void selectedMicrophoneIDChanged();
    void transcriptionEngineChanged();
    void exportTranscriptionFilesChanged();
    void activeTabChanged(int pageID);
    void appearanceModeChanged();
    void availableMicsChanged();
    void vocabInputChanged();
    void microphoneMeterRequestedChanged();
    void selectedLanguagesChanged();
    void showingLanguageSheetChanged();
    void preferenceSearchTextChanged();
    void historyChanged();
    void historySearchTextChanged();
    void historyProviderFilterChanged();
    void storageNoticeChanged();
    void totalDurationChanged();
    void totalWordsChanged();
    void totalCostChanged();
    void lastDurationChanged();
    void lastWordsChanged();
    void lastCostChanged();
    void launchAtLoginEnabledChanged();
    void launchAtLoginMessageChanged();
    void automaticUpdateChecksChanged();
    // The header's Ticker button: the window rolls up unless it already is.
    void rollUpRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildLayout();
    void observeNotifications();
    void observeSettings();
    void handleAppear();
    void handleDisappear();
    void handlePageChange(int pageID);
    void reloadVocabulary();
    static int storedActiveTab();
    void persistActiveTab(int pageID);
    void adoptStoredActiveTab();
    void showPageDetail(int pageID);
    void openLanguageSheet();
    QWidget* pageWidget(int pageID);

    struct PendingWrite {
        QMutex lock;
        int latest = 0;
    };
    int m_activeTab = 0;
    std::shared_ptr<PendingWrite> m_tabWrite = std::make_shared<PendingWrite>();
    int m_tabWritesInFlight = 0;
    quint64 m_historyRequest = 0;
    QList<MicrophoneDevice> m_availableMics;
    QString m_vocabInput;
    bool m_microphoneMeterRequested = false;
    QStringList m_selectedLanguages;
    bool m_showingLanguageSheet = false;
    QString m_preferenceSearchText;
    QList<HistoryItem> m_history;
    QString m_historySearchText;
    QString m_historyProviderFilter = QStringLiteral("All");
    std::optional<QString> m_storageNotice;
    double m_totalDuration = 0;
    qint64 m_totalWords = 0;
    double m_totalCost = 0;
    double m_lastDuration = 0;
    qint64 m_lastWords = 0;
    double m_lastCost = 0;
    bool m_launchAtLoginEnabled = false;
    std::optional<QString> m_launchAtLoginMessage;
    bool m_automaticUpdateChecks = false;

    PreferencesSidebar* m_sidebar = nullptr;
    PreferencesHeader* m_header = nullptr;
    QStackedWidget* m_detail = nullptr;
    // Kept pages by their slot (page ids 0, 9 and unknown ids share one slot).
    QHash<int, QPointer<QWidget>> m_pages;
    QPointer<QWidget> m_testWindowPage;  // built anew each time it is shown
    // General and Providers share one scroll area; each page keeps its own position in it.
    QHash<int, int> m_sharedSlotScrollPositions;
    std::optional<int> m_shownPageID;
    int m_appearCount = 0;
};
