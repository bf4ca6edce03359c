#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

#include "app/NotificationDelegate.h"
#include "app/TranscriptionJob.h"
#include "platform/InstanceRegistry.h"
#include "platform/NotificationCenter.h"
#include "platform/StatusItem.h"

class QIcon;
class QImage;
class QPainter;
class OfflineSpeechRecognitionRequest;
class SingleInstanceGate;

// The application controller: it owns the status item, the current dictation job and the
// state of the pipeline, brings every service up at start-up and reacts to the notifications
// other parts post. Its operations are split by concern over the AppDelegate*.cpp files.
// Every field is read and written on the main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class StatusItemState { idle, recording, transcribing };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The one delegate of the process, once start-up has stored it; null before and after.
    static AppDelegate* weakShared();

    // ---- Fields (start-up and application controller) ----
    std::unique_ptr<StatusItem> statusItem;
    bool pushToTalkIsHeld = false;
    bool isPreparingRecording = false;
    std::optional<TranscriptionJob> currentTranscriptionJob;
    std::shared_ptr<OfflineSpeechRecognitionRequest> currentAppleRecognition;
    bool hotkeyTestModeEnabled = false;
    NotificationDelegate notificationDelegate;
    bool ownsGlobalHotkeys = false;
    // The registration of the launch observer; dropping it removes the observer.
    std::shared_ptr<void> singleInstanceLaunchObserver;
    QSet<QUuid> completedTranscriptionIDs;
    StatusItemState currentState = StatusItemState::idle;

    // ---- Start-up and notification handlers (AppDelegate.cpp) ----
    void applicationDidFinishLaunching();
    void handleShortcutChange();
    void handleAudioRecorderInterruption(const Notification& notification);
    void handleMenuBarIconChange();
    void handleAppIconChange();

    // ---- Single instance (AppDelegateSingleInstance.cpp) ----
    // The file's modification time; an invalid QDateTime stands for the distant past.
    static QDateTime executableBuildDate(const std::optional<QString>& executablePath);
    bool enforceSingleInstance();
    void observeInstanceLaunches();
    void resolveLaunchedInstance(const RunningInstance& launched);

    // ---- Hotkeys (AppDelegateHotkeys.cpp) ----
    void hotkeyTriggered();
    void hotkeyHoldStarted();
    void hotkeyHoldEnded();
    void registerHotkey();

    // ---- Status item (AppDelegateStatusItem.cpp) ----
    void updateStatusItem(StatusItemState state);
    static QString toolTip(StatusItemState state);

    // ---- Status menu and its actions (AppDelegateMenu.cpp) ----
    // `click` is the mouse-up that reached the item; none counts as a primary click.
    void statusItemClicked(const std::optional<StatusItemClick>& click);
    void showStatusMenu();
    void menuToggleRecording();
    void openTestWindow();
    void openMainWindow();
    void openPreferences();
    void openAbout();
    void checkForUpdates();
    void quitApp();

    // ---- Quit (AppDelegateQuit.cpp) ----
    // Every quit path goes through requestTermination: it asks applicationShouldTerminate and
    // stops the event loop; applicationWillTerminate then runs once, before the loop returns.
    void requestTermination();
    bool applicationShouldTerminate();
    void applicationWillTerminate();

    // ---- Icons (AppDelegateIcons.cpp) ----
    static constexpr int kMenuBarIconSize = 18;
    // The 18 × 18 template image of a style: black figure on transparent, at 1× and 2×.
    static QIcon menuBarIcon(int style);
    static QString menuBarIconDescription(int style);
    // Draws the style's figure in black into an 18 × 18 box whose y axis points up (the
    // caller's painter maps that box onto its device).
    static bool drawMenuBarIcon(QPainter& painter, int style);
    // The style drawn at `scale` × 18 pixels (black on transparent).
    static QImage menuBarIconImage(int style, int scale);
    void applyAppIcon();

    // ---- Local Whisper preload (AppDelegateWhisperPreload.cpp) ----
    void handleTranscriptionEngineChange(const Notification& notification);
    void preloadLocalWhisperIfNeeded();

    // ---- Dictation pipeline (AppDelegatePipeline*.cpp) ----
    void startRecording(bool isPushToTalk, bool allowsPaste);
    void stopAndTranscribe();
    void cancelActiveTranscription();
    void postUserNotification(const QString& title, const QString& body);

    // ---- Single instance state (AppDelegateSingleInstance.cpp) ----
private:
    std::unique_ptr<InstanceRegistry> m_instanceRegistry;
    std::shared_ptr<SingleInstanceGate> m_singleInstanceGate;
    // ---- end of single instance state ----

private:
    void observeNotifications();
    bool m_terminating = false;
};

// Action of the "Preferences…" command (Ctrl+,): brings the preferences window to the front.
void showPreferencesWindow();
