// The modifier-only gestures of HotkeyManager: hold to talk and double tap.
#include "hotkeys/GestureClock.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Log.h"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace {
// Tolerance for comparing uptimes: a gap of exactly the double-tap window still counts
// although the subtraction of two doubles may land a hair above it.
constexpr double kTimeTolerance = 1e-9;
}  // namespace

void HotkeyManager::cancelPendingHold() {
    if (m_pendingHold) m_pendingHold->cancel();
    m_pendingHold.reset();
}

void HotkeyManager::handleModifierEvent(const KeyEvent& event, std::optional<double> at) {
    if (!m_modifierBehavior) return;
    // A command may arrive well after its key changed: the gesture keeps the key's own time.
    const double now = m_clock->uptime();
    const double happened = std::min(at.value_or(now), now);

    if (event.type == KeyEvent::Type::keyDown) {
        // Another key during a press means the modifier is part of a shortcut, not a gesture.
        cancelPendingHold();
        m_doubleTapCandidate = false;
        return;
    }

    const bool isDown = (event.modifierFlags & m_monitoredModifier) == m_monitoredModifier;
    if (isDown == m_modifierIsDown) return;  // another modifier changed
    m_modifierIsDown = isDown;
    const bool isExact = (event.modifierFlags & hotkeyModifierMask) == m_monitoredModifier;

    if (*m_modifierBehavior == ModifierShortcutBehavior::holdToTalk) {
        if (isDown) {
            if (!isExact) return;
            QPointer<HotkeyManager> self(this);
            m_pendingHold = m_clock->schedule(std::max(0.0, holdDelay - (now - happened)), [self] {
                if (self) self->holdTimerFired();
            });
            return;
        }
        cancelPendingHold();
        if (m_holdDidActivate) {
            m_holdDidActivate = false;
            const bool tookOverLostOne = std::exchange(m_holdTookOverLostOne, false);
            recordGesture(QStringLiteral("Modifier release received"));
            if (onHoldEnded) onHoldEnded();
            if (tookOverLostOne && onHoldReleaseLost) onHoldReleaseLost();
        }
        return;
    }

    // Double tap.
    if (isDown) {
        if (!isExact) {
            m_doubleTapCandidate = false;
            return;
        }
        if (!m_lastModifierRelease || happened - *m_lastModifierRelease > doubleTapWindow + kTimeTolerance) {
            m_doubleTapCandidate = true;
            return;
        }
        m_lastModifierRelease.reset();
        m_doubleTapCandidate = false;
        recordGesture(QStringLiteral("Double-tap received"));
        if (onTrigger) onTrigger();
        return;
    }
    if (m_doubleTapCandidate) m_lastModifierRelease = happened;
    m_doubleTapCandidate = false;
}

void HotkeyManager::holdTimerFired() {
    if (!m_modifierIsDown) return;
    m_holdDidActivate = true;
    recordGesture(QStringLiteral("Modifier hold received"));
    if (onHoldStarted) onHoldStarted();
}

void HotkeyManager::handleOvertakenTap(double at) {
    if (m_modifierBehavior != ModifierShortcutBehavior::doubleTap || !m_lastModifierRelease) return;
    // The later tap waits for a second one: in the order of the stamps, this one came
    // before it, and the two make a double tap when they lie close enough. A tap older than
    // that would have stood alone before it, and changes nothing.
    const double later = *m_lastModifierRelease;
    if (at > later || later - tapPressAllowance - at > doubleTapWindow + kTimeTolerance) return;
    m_lastModifierRelease.reset();
    recordGesture(QStringLiteral("Double-tap received"));
    if (onTrigger) onTrigger();
}

void HotkeyManager::setRecording(bool recording) {
    if (m_recording == recording) return;
    m_recording = recording;
    if (recording || !m_holdDidActivate) return;
    // Ended another way (a toggle, the tray, the sound server's loss): the hold has nothing
    // left to end, so a release lost on it cannot swallow the next press.
    m_holdDidActivate = false;
    m_holdTookOverLostOne = false;
}

void HotkeyManager::receivePressCommand(qint64 sentAt, double at) {
    const bool tookOver = takeOverHoldWhoseReleaseWasLost();
    m_holdPressSentAt = sentAt;
    if (!tookOver) applyEdge(GlobalHotkeys::Edge::pressed, at);
}

void HotkeyManager::receiveReleaseCommand(qint64 sentAt, double at) {
    // Stamped before the press the current hold is of: the release of an earlier press,
    // overtaken by this one, while this press's key is still down.
    if (m_modifierIsDown && sentAt < m_holdPressSentAt) {
        Log::line(QStringLiteral("Hotkey: a release stamped before the press of the current hold was ignored"));
        // The earlier hold's release came after all, only late: nothing was lost to tell of.
        m_holdTookOverLostOne = false;
        return;
    }
    applyEdge(GlobalHotkeys::Edge::released, at);
}

bool HotkeyManager::takeOverHoldWhoseReleaseWasLost() {
    if (m_modifierBehavior != ModifierShortcutBehavior::holdToTalk || !m_modifierIsDown) return false;
    if (!m_holdDidActivate || !m_recording) {
        // A hold not started yet, or whose dictation is over, records nothing: this press is a fresh one.
        m_modifierIsDown = false;
        m_holdDidActivate = false;
        cancelPendingHold();
        return false;
    }
    // The dictation still records: this press's hold goes on with it, so that what the user
    // says now is kept, and its release ends the dictation. (A new recording could not start
    // until the earlier one had been transcribed.)
    m_holdTookOverLostOne = true;
    Log::line(QStringLiteral("Hotkey: a press came while the hold of an earlier one was on: its release was lost, "
                             "and this press's hold goes on with its dictation"));
    return true;
}
