#pragma once

#include "platform/GlobalHotkeys.h"
#include "platform/KeyEventMonitor.h"
#include "platform/MainQueue.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class GestureClock;

// Owns the one global speech hotkey: a system-wide key combination, a combination that
// includes Fn (watched through the key-event monitor), or a modifier key alone held to
// talk or double-tapped. At most one registration exists at a time; every registration
// first removes the previous one. Detected gestures are counted and described in the
// published fields, then reported through onTrigger, onHoldStarted and onHoldEnded.
// Main thread only.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    enum class ModifierShortcutBehavior { holdToTalk, doubleTap };

    // The only modifiers a hotkey compares: Shift, Control, Option, Command, Function.
    static constexpr quint64 hotkeyModifierMask = ModifierFlag::shift | ModifierFlag::control |
                                                  ModifierFlag::option | ModifierFlag::command |
                                                  ModifierFlag::function;
    static constexpr double holdDelay = 0.18;
    static constexpr double doubleTapWindow = 0.35;  // inclusive
    // How often a combination another program holds is tried again, while it stays refused.
    static constexpr std::chrono::milliseconds regrabInterval{1000};

    static HotkeyManager& shared();
    // Test seam: install another manager (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(HotkeyManager* manager);

    // A manager on the given backends; `clock` defaults to the system clock (not owned).
    HotkeyManager(std::unique_ptr<GlobalHotkeys> hotkeys, std::unique_ptr<KeyEventMonitor> monitor,
                  GestureClock* clock = nullptr, QObject* parent = nullptr);
    ~HotkeyManager() override;

    // The Carbon modifier mask of modifier flags (Function contributes nothing).
    static quint32 carbonModifiers(quint64 flags);

    void unregister();
    void registerCarbonHotKey(quint32 keyCode, quint32 modifiers);
    void registerFnCombination(quint16 keyCode, quint64 modifiers);
    void registerModifierShortcut(quint64 modifier, ModifierShortcutBehavior behavior);

    QString registrationMessage() const { return m_registrationMessage; }
    void setRegistrationMessage(const QString& message);
    qint64 eventCount() const { return m_eventCount; }
    QString lastDetectedGesture() const { return m_lastDetectedGesture; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    // Whether the last registration left a working hotkey: the combination grabbed with its
    // listener installed, the key monitor running with the access it needs, or the desktop's
    // binding made (for a binding the user adds to the desktop's settings: once its command
    // has arrived). Follows the state rather than the wording of registrationMessage.
    bool registrationSucceeded() const { return m_registrationSucceeded; }
    // Where the application grabs the key itself (X11): the system refused the combination the
    // last registration asked for (another program holds it), as registrationMessage says.
    bool combinationRefused() const { return m_combinationRefused; }

    // Where the desktop owns the keys (Wayland): whether it does in this session, and how far
    // it got with the current hotkey (the trigger it assigned, or the commands to bind).
    bool isBoundByDesktop() const { return m_hotkeys->kind() == GlobalHotkeys::Kind::desktop; }
    GlobalHotkeys::DesktopBinding desktopBinding() const { return m_desktopBinding; }
    // The keys the desktop bound the hotkey to, as it names them; none where it bound
    // nothing or did not say.
    std::optional<QString> assignedTrigger() const;
    // The keys a gesture's steps name in place of the preset's own: the desktop's name for
    // the keys it bound, or "the hotkey" where the desktop bound no key (yet, or refused, or
    // failed, or a key binding of its settings must still be made). None where the preset's
    // own keys are the ones that work.
    std::optional<QString> keysForSteps() const;
    // Why `request` cannot work in this session, or nothing where it can (as far as is known
    // yet): where the desktop owns the keys, its reason; on X11, a session without a display,
    // or without the key monitor that a modifier alone or a combination with Menu needs.
    std::optional<QString> whyUnavailable(const GlobalHotkeys::DesktopRequest& request) const;
    // Asks the desktop once more for the current hotkey, after its dialog was refused or its
    // service failed. Only a user's action calls this.
    void askDesktopAgain();

    // A press, release, toggle or tap (a key let go after a press) from the command line (a
    // key binding of the desktop runs it). `sentAt` is when the command started, in
    // nanoseconds of the monotonic clock: the gestures are timed from it, not from when the
    // command arrives. Each command is a process of its own, so a later one may arrive first:
    // a tap overtaken that way still counts in the order of the stamps, a release still ends
    // its own hold (but not one begun by a later press), and an overtaken press or toggle is
    // dropped.
    enum class Command { press, release, toggle, tap };
    enum class CommandResult {
        accepted,      // acted on, or dropped as overtaken
        noHotkey,      // no hotkey is registered to act on it
        unavailable,   // the chosen hotkey cannot be bound on this desktop (registrationMessage says why)
        stampAhead,    // `sentAt` is later than this process's clock: no command can start in the future
        tooLate,       // older than commandLifetime: its sender may have stopped waiting for the answer
    };
    // `judged`, when given, hears the result as soon as the command is judged, before
    // anything it makes happen (the gesture, which may start a dictation, or a notice): an
    // answer sent from there does not wait for that work.
    CommandResult receiveCommand(Command command, qint64 sentAt,
                                 const std::function<void(CommandResult)>& judged = {});
    // A press, toggle or tap older than this when it arrives is refused; a release is never
    // refused, as it can only end a hold.
    static constexpr double commandLifetime = 4.0;
    // How long after its stamp a command's sender waits for the answer. The second between
    // the two carries an accepted command's answer back: a sender that gave up was never
    // acted on.
    static constexpr double commandPatience = 5.0;
    static_assert(commandPatience - commandLifetime >= 1.0);
    // A tap is stamped when its key is let go, so two taps' stamps lie a key press further
    // apart than the double tap's gap: a typical tap's length widens the window for them.
    static constexpr double tapPressAllowance = 0.2;

    // Set once at launch; called on the main thread after the gesture has been recorded.
    std::function<void()> onTrigger;
    std::function<void()> onHoldStarted;
    std::function<void()> onHoldEnded;
    // A hold from commands whose release never came (a key binding runs the release only
    // when no other key was pressed during the hold) was taken over by the next press, and
    // that press's release has ended it, after onHoldEnded: the user is told, since the
    // dictation ran on after the key was let go.
    std::function<void()> onHoldReleaseLost;

    // Whether a dictation records, as the application tells it whatever started or ended the
    // recording. A hold whose recording has stopped is over: its release changes nothing, and
    // a press after it whose release was lost is a fresh one.
    void setRecording(bool recording);

    // Counts one gesture and describes it with the local time.
    void recordGesture(const QString& gesture);

    // The texts of registrationMessage that other parts show or compare.
    static QString notRegisteredMessage();
    static QString changingMessage();
    static QString needsX11Message();

signals:
    void registrationMessageChanged(const QString& message);
    void eventCountChanged(qint64 count);
    void lastDetectedGestureChanged(const QString& gesture);
    void accessibilityGrantedChanged(bool granted);
    void registrationSucceededChanged(bool succeeded);
    void desktopBindingChanged();
    // A command was refused because the chosen hotkey cannot work here; `why` says so.
    void commandRefused(const QString& why);

private:
    struct Chord {
        quint16 keyCode;
        quint64 modifiers;
    };
    struct Combination {
        quint32 keyCode;
        quint32 modifiers;  // Carbon mask
    };

    void setAccessibilityGranted(bool granted);
    void setLastDetectedGesture(const QString& gesture);
    bool startMonitor();
    // Keeps the Fn stand-in from the focused window while a preset that uses Fn is registered.
    void captureFunctionKey();
    void handleKeyEvent(const KeyEvent& event);
    void handleCarbonHotKey();
    // The grab of a combination went through: its presses are listened to.
    void completeCarbonRegistration();
    void reportRefusedCombination(int status);
    // Tries again the combination another program held when it was asked for.
    void regrabRefusedCombination();
    void handleFnCombinationEvent(const KeyEvent& event);
    // Gesture state machine of the modifier-only hotkeys (HotkeyManagerGestures.cpp).
    // `at` is when the event happened on the gesture clock (default: now).
    void handleModifierEvent(const KeyEvent& event, std::optional<double> at = std::nullopt);
    void holdTimerFired();
    void cancelPendingHold();
    // A tap command overtaken by a later one: counted before it, in the order of the stamps.
    void handleOvertakenTap(double at);
    // A press or release command, stamped `sentAt` (`at` on the gesture clock), in the order
    // of the stamps (HotkeyManagerGestures.cpp).
    void receivePressCommand(qint64 sentAt, double at);
    void receiveReleaseCommand(qint64 sentAt, double at);
    // A press command while the hold of an earlier press still records: its release was lost.
    bool takeOverHoldWhoseReleaseWasLost();
    // The desktop's side of the registrations (HotkeyManagerDesktop.cpp).
    void registerOnDesktop(GlobalHotkeys::DesktopRequest request);
    void desktopBindingUpdated();
    void handleDesktopEdge(GlobalHotkeys::Edge edge);
    // A press or release of the hotkey from the desktop or a command, at `at` on the gesture
    // clock (default: now).
    void applyEdge(GlobalHotkeys::Edge edge, std::optional<double> at);
    QString desktopBindingMessage() const;

    std::unique_ptr<GlobalHotkeys> m_hotkeys;
    std::unique_ptr<KeyEventMonitor> m_monitor;
    GestureClock* m_clock;

    bool m_hotKeyRegistered = false;      // the system-wide combination is grabbed
    bool m_combinationRefused = false;    // the last grab was refused
    std::optional<Combination> m_refusedCombination;  // refused as another program's: tried again
    QTimer m_regrabTimer;                 // runs only while m_refusedCombination is set
    bool m_eventHandlerInstalled = false; // its presses are being delivered
    bool m_monitorRunning = false;        // the key-event monitor watches for us
    std::optional<Chord> m_monitoredChord;
    std::shared_ptr<WorkItem> m_pendingHold;
    quint64 m_monitoredModifier = 0;
    std::optional<ModifierShortcutBehavior> m_modifierBehavior;
    bool m_modifierIsDown = false;
    bool m_holdDidActivate = false;
    bool m_doubleTapCandidate = false;
    std::optional<double> m_lastModifierRelease;
    QString m_registrationMessage;
    qint64 m_eventCount = 0;
    QString m_lastDetectedGesture;
    bool m_accessibilityGranted = false;
    bool m_registrationSucceeded = false;
    std::optional<GlobalHotkeys::DesktopRequest> m_desktopRequest;  // what the desktop was asked to bind
    GlobalHotkeys::DesktopBinding m_desktopBinding;
    bool m_commandReceived = false;  // a command arrived since the last registration
    qint64 m_lastCommandSentAt = 0;
    qint64 m_holdPressSentAt = 0;    // the stamp of the press command the current hold is of
    bool m_holdTookOverLostOne = false;  // the hold goes on with the dictation of one whose release was lost
    bool m_recording = false;
};
