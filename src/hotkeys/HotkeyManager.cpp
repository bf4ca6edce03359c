/*
 * Registers the one speech hotkey and turns what it sees into gestures. Each register call first
 * runs unregister, which releases every backend left active and resets the gesture state. Then,
 * where the desktop owns the keys, it builds a DesktopRequest for registerOnDesktop; otherwise it
 * grabs a combination through GlobalHotkeys or starts the KeyEventMonitor. Every path ends in
 * setRegistrationMessage, which recomputes registrationSucceeded from the backend flags. Presses
 * of a grabbed combination arrive through MainQueue and key events through the monitor's callback,
 * and each detected gesture is logged and counted by recordGesture before onTrigger runs.
 */
#include "hotkeys/HotkeyManager.h"

#include "hotkeys/GestureClock.h"
#include "platform/Log.h"
#include "platform/PlatformTexts.h"

#include <utility>
#include <QLocale>
#include <QPointer>
#include <QTime>

namespace {
// Not owned; while non-null, shared() returns it in place of the real manager.
HotkeyManager* g_sharedForTesting = nullptr;

// The locale's standard time style with hours, minutes and seconds, without a time zone.
QString localTimeText() {
    QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Every 't', the time-zone field of the format, is removed, and trimming drops the space it
    // leaves at an end.
    format.remove(QLatin1Char('t'));
    return locale.toString(QTime::currentTime(), format.trimmed());
}
}  // namespace

HotkeyManager& HotkeyManager::shared() {
    if (g_sharedForTesting) return *g_sharedForTesting;
    // Created on first use and never destroyed: it must outlive the application object.
    static HotkeyManager* manager = new HotkeyManager(GlobalHotkeys::create(), KeyEventMonitor::create());
    return *manager;
}

void HotkeyManager::setSharedForTesting(HotkeyManager* manager) { g_sharedForTesting = manager; }

QString HotkeyManager::notRegisteredMessage() { return QStringLiteral("Hotkey has not been registered yet."); }
QString HotkeyManager::changingMessage() { return QStringLiteral("Changing hotkey…"); }
QString HotkeyManager::needsX11Message() {
    return QStringLiteral("Global hotkeys need a graphical session (X11 or Wayland). This session has no display, "
                          "so no hotkey is active.");
}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalHotkeys> hotkeys, std::unique_ptr<KeyEventMonitor> monitor,
                             GestureClock* clock, QObject* parent)
    : QObject(parent),
      m_hotkeys(std::move(hotkeys)),
      m_monitor(std::move(monitor)),
      m_clock(clock ? clock : &GestureClock::system()),
      m_registrationMessage(notRegisteredMessage()),
      m_lastDetectedGesture(QStringLiteral("No hotkey received yet.")) {
    m_regrabTimer.setParent(this);
    m_regrabTimer.setObjectName(QStringLiteral("regrabTimer"));
    // The timer starts only when a grab is refused as held by another client; each timeout tries
    // that grab again.
    m_regrabTimer.setInterval(regrabInterval);
    connect(&m_regrabTimer, &QTimer::timeout, this, &HotkeyManager::regrabRefusedCombination);
}

// Unregistering here frees the grab, the handler, the monitor and the desktop binding, and it also
// emits the change signals that unregister sends.
HotkeyManager::~HotkeyManager() { unregister(); }

std::optional<QString> HotkeyManager::whyUnavailable(const GlobalHotkeys::DesktopRequest& request) const {
    if (isBoundByDesktop()) return m_hotkeys->whyNotBindable(request);
    // The key monitor is needed for anything but a plain press, and also for a press that includes
    // Fn.
    const bool needsMonitor = request.gesture != GlobalHotkeys::DesktopRequest::Gesture::press ||
                              (request.modifierFlags & ModifierFlag::function);
    // No display at all means the grab is unavailable and the monitor is either not needed or
    // missing too. For example, a hold with no grab but a working monitor passes both checks and
    // gets nullopt, while a plain press with no grab is refused even with a monitor.
    if (!m_hotkeys->isAvailable() && (!needsMonitor || !m_monitor->isAvailable())) return needsX11Message();
    if (needsMonitor && !m_monitor->isAvailable())
        return QStringLiteral("This display lacks the XInput2 extension, which a modifier held or tapped alone and "
                              "a combination with Menu need. Choose a key combination.");
    return std::nullopt;
}

quint32 HotkeyManager::carbonModifiers(quint64 flags) {
    quint32 mask = 0;
    if (flags & ModifierFlag::command) mask |= CarbonModifier::command;
    if (flags & ModifierFlag::shift) mask |= CarbonModifier::shift;
    if (flags & ModifierFlag::option) mask |= CarbonModifier::option;
    if (flags & ModifierFlag::control) mask |= CarbonModifier::control;
    // Function has no Carbon bit, so Fn plus Shift maps to the shift bit alone.
    return mask;
}

void HotkeyManager::setRegistrationMessage(const QString& message) {
    // Every registration ends by describing its outcome, so the flag is settled here.
    using State = GlobalHotkeys::DesktopBinding::State;
    // Any one of the four backend states counts as success; a by-command desktop binding counts
    // only once a command has actually arrived.
    const bool succeeded = (m_hotKeyRegistered && m_eventHandlerInstalled) || (m_monitorRunning && m_accessibilityGranted) ||
                           (m_desktopRequest && m_desktopBinding.state == State::bound) ||
                           (m_desktopRequest && m_desktopBinding.state == State::byCommand && m_commandReceived);
    // Both are set before either is told: an observer of one reads the other as it now is.
    const bool messageChanged = std::exchange(m_registrationMessage, message) != message;
    const bool outcomeChanged = std::exchange(m_registrationSucceeded, succeeded) != succeeded;
    // Each signal fires only when its own value changed, so repeating a message emits nothing.
    if (messageChanged) emit registrationMessageChanged(message);
    if (outcomeChanged) emit registrationSucceededChanged(succeeded);
}

void HotkeyManager::setAccessibilityGranted(bool granted) {
    // Like the other setters, it emits only on a real change.
    if (m_accessibilityGranted == granted) return;
    m_accessibilityGranted = granted;
    emit accessibilityGrantedChanged(granted);
}

void HotkeyManager::setLastDetectedGesture(const QString& gesture) {
    if (m_lastDetectedGesture == gesture) return;
    m_lastDetectedGesture = gesture;
    emit lastDetectedGestureChanged(gesture);
}

void HotkeyManager::recordGesture(const QString& gesture) {
    // The description first, so that observers of the count read the gesture it counts.
    Log::line(QStringLiteral("Hotkey: ") + gesture);
    ++m_eventCount;
    // The time in the text makes a repeated gesture a change, so the signal fires again once the
    // second has moved on.
    setLastDetectedGesture(gesture + QStringLiteral(" at ") + localTimeText());
    emit eventCountChanged(m_eventCount);
}

void HotkeyManager::unregister() {
    // The refused combination and its timer are cleared first, so a pending retry cannot grab keys
    // the new registration did not ask for.
    cancelPendingHold();
    m_combinationRefused = false;
    m_refusedCombination.reset();
    m_regrabTimer.stop();
    if (m_hotKeyRegistered) {
        m_hotkeys->unregisterHotKey();
        m_hotKeyRegistered = false;
    }
    if (m_eventHandlerInstalled) {
        m_hotkeys->removeHandler();
        m_eventHandlerInstalled = false;
    }
    if (m_monitorRunning) {
        m_monitor->setFunctionKeyCaptured(false);
        m_monitor->stop();
        m_monitorRunning = false;
    }
    if (m_desktopRequest) {
        m_hotkeys->unbindOnDesktop();
        m_desktopRequest.reset();
        m_desktopBinding = {};
        // Observers are told only when there was a desktop request to drop.
        emit desktopBindingChanged();
    }
    m_commandReceived = false;
    m_monitoredModifier = 0;
    m_monitoredChord.reset();
    m_modifierBehavior.reset();
    m_modifierIsDown = false;
    m_holdDidActivate = false;
    m_holdTookOverLostOne = false;
    m_holdPressSentAt = 0;
    m_doubleTapCandidate = false;
    m_lastModifierRelease.reset();
    // With every backend flag now cleared, this message also settles registrationSucceeded to
    // false.
    setRegistrationMessage(changingMessage());
    setLastDetectedGesture(QStringLiteral("No hotkey received yet."));
    // The permission is read again from the monitor on every unregister, so the next registration
    // starts from its current state.
    setAccessibilityGranted(m_monitor->accessibilityTrusted());
}

void HotkeyManager::registerCarbonHotKey(quint32 keyCode, quint32 modifiers) {
    unregister();
    if (isBoundByDesktop()) {
        GlobalHotkeys::DesktopRequest request;
        request.gesture = GlobalHotkeys::DesktopRequest::Gesture::press;
        request.keyCode = keyCode;
        // The desktop takes modifier flags, so the Carbon mask is translated back; Fn cannot
        // appear here because the mask has no bit for it.
        if (modifiers & CarbonModifier::command) request.modifierFlags |= ModifierFlag::command;
        if (modifiers & CarbonModifier::shift) request.modifierFlags |= ModifierFlag::shift;
        if (modifiers & CarbonModifier::option) request.modifierFlags |= ModifierFlag::option;
        if (modifiers & CarbonModifier::control) request.modifierFlags |= ModifierFlag::control;
        registerOnDesktop(request);
        return;
    }
    if (!m_hotkeys->isAvailable()) {
        Log::line(QStringLiteral("Error: global hotkeys need a graphical session"));
        setRegistrationMessage(needsX11Message());
        return;
    }
    // A non-zero status means the system refused the combination.
    const int status = m_hotkeys->registerHotKey(keyCode, modifiers);
    if (status != 0) {
        reportRefusedCombination(status);
        // No event says when the other program lets go: the grab is tried again, only while it
        // stands refused for that reason.
        if (status == GlobalHotkeys::heldByAnotherClient) {
            // The kept combination is what each timeout retries.
            m_refusedCombination = Combination{keyCode, modifiers};
            m_regrabTimer.start();
        }
        return;
    }
    completeCarbonRegistration();
}

void HotkeyManager::reportRefusedCombination(int status) {
    Log::line(PlatformTexts::onThisSystem(u"Error: RegisterEventHotKey failed with status %1").arg(status));
    m_combinationRefused = true;
    setRegistrationMessage(PlatformTexts::onThisSystem(u"macOS rejected this combination (error %1). Another app "
                                                       u"or system shortcut may own it. Choose a different hotkey.")
                               .arg(status));
}

void HotkeyManager::regrabRefusedCombination() {
    // A timeout after the combination was cleared only stops the timer.
    if (!m_refusedCombination) {
        m_regrabTimer.stop();
        return;
    }
    const int status = m_hotkeys->registerHotKey(m_refusedCombination->keyCode, m_refusedCombination->modifiers);
    // Still held by the other program: the timer keeps running and the refusal message stands.
    if (status == GlobalHotkeys::heldByAnotherClient) return;
    m_regrabTimer.stop();
    m_refusedCombination.reset();
    // A different refusal ends the retries and is reported like a first refusal.
    if (status != 0) {
        reportRefusedCombination(status);
        return;
    }
    Log::line(QStringLiteral("Hotkey: the combination another program held is free again and now registered"));
    // The refusal is over; completeCarbonRegistration now installs the listener and sets the
    // success message.
    m_combinationRefused = false;
    completeCarbonRegistration();
}

void HotkeyManager::completeCarbonRegistration() {
    m_hotKeyRegistered = true;

    // The press reaches the manager through the main queue, like every hotkey event.
    QPointer<HotkeyManager> self(this);
    // The QPointer becomes null when the manager is destroyed, so a press that arrives afterwards,
    // or was already queued, runs nothing.
    const int handlerStatus = m_hotkeys->installHandler([self] {
        MainQueue::async([self] {
            if (self) self->handleCarbonHotKey();
        });
    });
    if (handlerStatus != 0) {
        Log::line(PlatformTexts::onThisSystem(u"Error: InstallEventHandler failed with status %1").arg(handlerStatus));
        setRegistrationMessage(
            QStringLiteral("Hotkey registered, but its event listener failed (error %1).").arg(handlerStatus));
        // The grab is undone so that no combination stays grabbed without a listener; the message
        // above already settled registrationSucceeded to false, since the handler flag is unset.
        m_hotkeys->unregisterHotKey();
        m_hotKeyRegistered = false;
        return;
    }
    // The flag is set before the message, so setRegistrationMessage sees a grab with its listener
    // and reports success.
    m_eventHandlerInstalled = true;
    setRegistrationMessage(
        PlatformTexts::onThisSystem(u"Combination registered with macOS. Press it to verify that an event arrives."));
}

void HotkeyManager::handleCarbonHotKey() {
    recordGesture(QStringLiteral("Press-and-release combination received"));
    if (onTrigger) onTrigger();
}

bool HotkeyManager::startMonitor() {
    // The callback holds a raw this; unregister, which the destructor also runs, stops the
    // monitor.
    m_monitorRunning = m_monitor->start([this](const KeyEvent& event) { handleKeyEvent(event); });
    return m_monitorRunning;
}

void HotkeyManager::captureFunctionKey() {
    // Without the capture the Fn stand-in also reaches the focused window; the hotkey still works.
    if (!m_monitor->setFunctionKeyCaptured(true))
        Log::line(QStringLiteral("Warning: another program holds the key that stands in for Fn"));
}

void HotkeyManager::handleKeyEvent(const KeyEvent& event) {
    // Each register call sets at most one of the two, after unregister has cleared both.
    if (m_monitoredChord) handleFnCombinationEvent(event);
    else if (m_modifierBehavior) handleModifierEvent(event);
}

void HotkeyManager::registerFnCombination(quint16 keyCode, quint64 modifiers) {
    unregister();
    if (isBoundByDesktop()) {
        // On the desktop path the chord is recorded, but no monitor is started here.
        m_monitoredChord = Chord{keyCode, modifiers & hotkeyModifierMask};
        GlobalHotkeys::DesktopRequest request;
        request.gesture = GlobalHotkeys::DesktopRequest::Gesture::press;
        request.keyCode = keyCode;
        request.modifierFlags = modifiers & hotkeyModifierMask;
        registerOnDesktop(request);
        return;
    }
    if (!m_monitor->isAvailable()) {
        setRegistrationMessage(needsX11Message());
        return;
    }
    m_monitoredChord = Chord{keyCode, modifiers & hotkeyModifierMask};
    setAccessibilityGranted(m_monitor->accessibilityTrusted());
    if (startMonitor()) captureFunctionKey();  // a monitor that cannot start is simply absent
    // The wording follows the permission only; registrationSucceeded also requires the monitor to
    // be running.
    setRegistrationMessage(
        m_accessibilityGranted
            ? PlatformTexts::onThisSystem(
                  u"Fn combination listener active. Test the keys: macOS may intercept Fn shortcuts.")
            : PlatformTexts::onThisSystem(
                  u"Fn combinations require Accessibility permission. Allow The Vellicor, then test the keys."));
}

void HotkeyManager::handleFnCombinationEvent(const KeyEvent& event) {
    if (!m_monitoredChord || event.type != KeyEvent::Type::keyDown) return;
    if (event.keyCode != m_monitoredChord->keyCode || event.isARepeat) return;
    // Modifiers are masked to hotkeyModifierMask and must then match exactly: a chord of Fn plus
    // Control ignores a press with Fn, Control and Shift, while flags outside the mask do not
    // matter.
    if ((event.modifierFlags & hotkeyModifierMask) != m_monitoredChord->modifiers) return;
    recordGesture(PlatformTexts::onThisSystem(u"Fn combination received"));
    if (onTrigger) onTrigger();
}

void HotkeyManager::registerModifierShortcut(quint64 modifier, ModifierShortcutBehavior behavior) {
    unregister();
    if (isBoundByDesktop()) {
        // The desktop's presses and releases run the same gesture logic as key events.
        m_monitoredModifier = modifier;
        m_modifierBehavior = behavior;
        GlobalHotkeys::DesktopRequest request;
        // Hold-to-talk becomes a hold request and double-tap a doubleTap request; only modifier
        // flags are sent, with no key code.
        request.gesture = behavior == ModifierShortcutBehavior::holdToTalk
                              ? GlobalHotkeys::DesktopRequest::Gesture::hold
                              : GlobalHotkeys::DesktopRequest::Gesture::doubleTap;
        request.modifierFlags = modifier;
        registerOnDesktop(request);
        return;
    }
    if (!m_monitor->isAvailable()) {
        setRegistrationMessage(needsX11Message());
        return;
    }
    m_monitoredModifier = modifier;
    m_modifierBehavior = behavior;
    setAccessibilityGranted(m_monitor->accessibilityTrusted());
    const bool started = startMonitor();
    // The Fn key is captured only when the chosen modifier includes it.
    if (started && (modifier & ModifierFlag::function)) captureFunctionKey();
    // The start is checked before the permission, so a monitor that failed to start is reported
    // even when permission is also missing.
    if (!started) {
        setRegistrationMessage(PlatformTexts::onThisSystem(
            u"The global modifier listener could not start. Check Accessibility permission and restart The Vellicor."));
    } else if (m_accessibilityGranted) {
        setRegistrationMessage(
            QStringLiteral("Modifier listener active. Hold or double-tap the key to verify an event arrives."));
    } else {
        setRegistrationMessage(PlatformTexts::onThisSystem(
            u"Accessibility permission is required for modifier-only hotkeys. Allow The Vellicor, then restart it."));
    }
}
