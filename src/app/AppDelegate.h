#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/FinishedTranscription.h"
#include "app/NotificationDelegate.h"
#include "app/RepeatedNoticeFilter.h"
#include "app/TranscriptionDiagnosticContext.h"
#include "app/TranscriptionEngines.h"
#include "automation/AIEnrichmentService.h"
#include "credentials/CredentialStore.h"
#include "platform/InstanceRegistry.h"
#include "platform/NotificationCenter.h"
#include "platform/StatusItem.h"
#include "transcription/DictationPipeline.h"
#include "transcription/TranscriptionJob.h"
#include "transcription/TranscriptionProvider.h"

class QIcon;
class QMenu;
class QImage;
class QPainter;
class SingleInstanceGate;

// The application controller: it owns the status item, the current dictation job and the
// state of the pipeline, brings every service up at start-up and reacts to the notifications
// other parts post. Its operations are split by concern over the AppDelegate*.cpp files.
// Every field is read and written on the main thread only.
class AppDelegate : public DictationPipeline {
    Q_OBJECT
public:
    enum class StatusItemState { idle, recording, transcribing };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The one delegate of the process, once start-up has stored it; null before and after.
    static AppDelegate* weakShared();
    // Test seam: make `delegate` the one weakShared() answers without launching it.
    static void setWeakSharedForTesting(AppDelegate* delegate);

    // ---- Fields (start-up and application controller) ----
    std::unique_ptr<StatusItem> statusItem;
    bool pushToTalkIsHeld = false;
    bool isPreparingRecording = false;
    std::optional<TranscriptionJob> currentTranscriptionJob;
    std::shared_ptr<OfflineSpeechRecognitionRequest> currentOfflineRecognition;
    // The job whose API keys are being read from the keyring, before it goes to its engine.
    std::optional<QUuid> jobWaitingForKeys;
    std::shared_ptr<CredentialStore::KeyRequest> jobKeyRequest;
    // A start waiting for its engine's key (no microphone open yet); a press, the menu's
    // cancel or the tray cancels it.
    std::shared_ptr<CredentialStore::KeyRequest> startKeyRequest;
    void cancelStartWaitingForKey();
    bool hotkeyTestModeEnabled = false;
    void setHotkeyTestModeEnabled(bool enabled) override { hotkeyTestModeEnabled = enabled; }
    NotificationDelegate notificationDelegate;
    bool ownsGlobalHotkeys = false;
    // The registration of the launch observer; dropping it removes the observer.
    std::shared_ptr<void> singleInstanceLaunchObserver;
    QSet<QUuid> completedTranscriptionIDs;
    StatusItemState currentState = StatusItemState::idle;

    // ---- Start-up and notification handlers (AppDelegate.cpp) ----
    void applicationDidFinishLaunching();
    // How long start-up waits for the tray host to show the icon before the window opens.
    static constexpr int kLongestWaitForTheTrayIconMs = 2000;
    void openTestWindowOnceThePlacedIcon();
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
    // A dictation too short to hold a word leaves the hotkey as it was: the next press starts a
    // dictation, as a user who retries at once expects. A second one that ends within this time
    // of the first (presses faster than anyone speaks: a bouncing key, a flood from a desktop or
    // a script, which would otherwise each set up a recording and tear it down again) makes the
    // hotkey rest: a press then starts nothing until the key has been left alone this long, and
    // the first press refused in a rest is told with a notice and the failure sound.
    static constexpr std::chrono::milliseconds kHotkeyRestAfterTooShort{500};
    // The clock of the rest; a test may set its own.
    std::function<std::chrono::steady_clock::time_point()> hotkeyRestClock = &std::chrono::steady_clock::now;
    std::optional<std::chrono::steady_clock::time_point> lastTooShortEndedAt;
    std::chrono::steady_clock::time_point hotkeyRestsUntil{};
    bool hotkeyRestWasTold = false;
    // Called as a too-short dictation ends: starts the rest when it is the second in a row.
    void noteTooShortDictation();
    // True (and the rest prolonged) while presses are to start nothing.
    bool hotkeyIsResting();
    void hotkeyTriggered();
    void hotkeyHoldStarted();
    void hotkeyHoldEnded();
    // A command of a key binding refused because the chosen hotkey cannot work on this
    // desktop: a key binding shows nothing of the command's own answer, so a notice (with the
    // failure sound) says why, once for a burst of refused commands (refusedCommandNotices).
    void hotkeyCommandRefused(const QString& why);
    RepeatedNoticeFilter refusedCommandNotices{&RepeatedNoticeFilter::Clock::now, 1};
    // Routes the shared hotkey manager's three callbacks and its refusals to the methods above.
    void installHotkeyCallbacks();
    void registerHotkey();

    // ---- Status item (AppDelegateStatusItem.cpp) ----
    void updateStatusItem(StatusItemState state);
    // While transcribing, the tooltip names the provider the job's audio went to.
    static QString toolTip(StatusItemState state, TranscriptionProvider provider = TranscriptionProvider::gemini);
    // The provider of the current job (a file job of the live engine goes to OpenAI file
    // transcription); without a job, the selected engine's.
    TranscriptionProvider currentProvider() const;

    // ---- Status menu and its actions (AppDelegateMenu.cpp) ----
    // `click` is the mouse-up that reached the item; none counts as a primary click.
    void statusItemClicked(const std::optional<StatusItemClick>& click);
    void showStatusMenu();
    // The menu for the current state; the caller owns it (it deletes itself once closed).
    QMenu* buildStatusMenu();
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

    // ---- Dictation pipeline (AppDelegatePipeline*.cpp, AppDelegateNotices.cpp) ----
    // Ids of claimed jobs kept at most; the set starts over beyond it.
    static constexpr int kCompletedTranscriptionIDLimit = 128;
    using OpenAISuccess = std::function<void(const QString& text, const QString& engineName)>;
    using OpenAIFailure = std::function<void(const QString& errorDescription)>;

    // The job and its completion guard (AppDelegatePipeline.cpp).
    bool isCurrentAndUncompleted(const QUuid& id) const;
    bool claimCompletion(const QUuid& id);
    // The one end of every job: clears it, shows idle, deletes or keeps an owned recording
    // and calls the job's completion.
    void finishJob(const QUuid& id, bool success, bool deleteAudio);

    // Starting (AppDelegatePipelineStart.cpp).
    void startRecording(bool isPushToTalk, bool allowsPaste) override;
    // Both run on the live session's and the recorder's threads.
    static void forwardLivePartialText(const QString& text);
    static void forwardLiveAudioBuffer(const AudioBuffer& buffer);

    // Stopping, dispatching, cancelling and file jobs (AppDelegatePipelineDispatch.cpp).
    void stopAndTranscribe() override;
    void cancelActiveTranscription() override;
    // Runs an existing file through the pipeline without pasting; false (and the completion
    // never called) unless the pipeline is idle.
    bool transcribeFile(const QString& path, std::function<void(bool success)> completion) override;
    // The provider whose key the engine sends; none for the engines on this computer.
    static std::optional<APICredentialProvider> engineKeyProvider(int engine);
    // The keys a dispatch reads: the engine's, and Gemini's when a translation is asked for.
    static QList<APICredentialProvider> keysTheJobNeeds(int engine, const TranscriptionSettingsSnapshot& settings);

    // Engine result handlers (AppDelegatePipelineResults.cpp).
    void handleGeminiResult(const EngineHandoff& handoff, const TranscriptionEngines::TextOutcome& outcome);
    void handleMetaResult(const EngineHandoff& handoff, const TranscriptionEngines::TextOutcome& outcome);
    void handleOfflineSpeechResult(const EngineHandoff& handoff,
                                   const std::optional<OfflineSpeechTranscript>& transcript,
                                   const std::optional<AppError>& error);
    void handleOpenAIResult(const EngineHandoff& handoff, const QString& text, const QString& engineName, bool isSmart);
    void handleOpenAIFailure(const QUuid& jobID, const QString& errorDescription);
    // Runs on the thread the live session's answer arrives on.
    static void handleLiveSessionResult(QPointer<AppDelegate> delegate, const QUuid& jobID,
                                        const TranscriptionEngines::TextOutcome& outcome, OpenAISuccess onSuccess,
                                        OpenAIFailure onFailure, const QString& audioPath, const QString& openAIKey,
                                        bool isSmart, const QStringList& customVocabulary);
    void runLocalWhisperJob(const TranscriptionJob& job, bool speechWasObserved, const EngineHandoff& handoff,
                            const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics);
    void handleLocalWhisperResult(const LocalWhisperClient::Result& outcome, const EngineHandoff& handoff,
                                  const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics,
                                  bool translateToEnglish);

    // Finishing and delivery (AppDelegatePipelineFinish.cpp).
    void finishSuccessfulTranscription(const TranscriptionJob& job,
                                       const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics,
                                       bool autoPaste, bool copyToClipboard, const FinishedTranscription& result);
    void notifyEnrichmentFailure(const AIEnrichmentService::Outcome& outcome);

    // Notices (AppDelegateNotices.cpp).
    // Shows the notice unless an equal one was asked for moments before (noticeFilter).
    // True when it was shown.
    bool postUserNotification(const QString& title, const QString& body);
    RepeatedNoticeFilter noticeFilter;

    // ---- Single instance state (AppDelegateSingleInstance.cpp) ----
private:
    std::unique_ptr<InstanceRegistry> m_instanceRegistry;
    std::shared_ptr<SingleInstanceGate> m_singleInstanceGate;
    // ---- end of single instance state ----

private:
    void observeNotifications();
    bool m_terminating = false;

    // ---- Dictation pipeline helpers ----
    // `key`: the engine's key read at the request (empty for the engines on this computer).
    void askMicrophonePermission(int engine, const TranscriptionSettingsSnapshot& settings,
                                 const std::optional<QString>& microphoneID, bool isPushToTalk, bool allowsPaste,
                                 const QString& key);
    void continueStartAfterPermission(int engine, const TranscriptionSettingsSnapshot& settings,
                                      const std::optional<QString>& microphoneID, bool isPushToTalk, bool allowsPaste,
                                      const QString& key);
    // Hands the checked job to its engine with the keys read for it.
    void dispatchToEngine(const TranscriptionJob& job, double recordedSeconds, bool speechWasObserved,
                          const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics,
                          const CredentialStore::KeyReadings& keys);
    // The notice with "Sosumi" (neither when an equal notice was just shown),
    // "TranscriptionCompleted" with the error line, finishJob (failure; the audio kept).
    void endJobWithFailure(const QUuid& jobID, const QString& title, const QString& body, const QString& errorLine);
    // The common steps after a handler's current-job test: empty end, translation or finish.
    void handOnText(const EngineHandoff& handoff, const QString& text, const QString& engineName,
                    const std::optional<QString>& rawText, bool complete);
    void handleTextOutcome(const EngineHandoff& handoff, const TranscriptionEngines::TextOutcome& outcome,
                           const QString& failureTitle, const QString& errorPrefix, const QString& engineName);
};

// Action of the "Preferences…" command (Ctrl+,): brings the preferences window to the front.
void showPreferencesWindow();
