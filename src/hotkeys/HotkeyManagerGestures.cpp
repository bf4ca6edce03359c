// The modifier-only gestures of HotkeyManager: hold to talk and double tap.
#include "hotkeys/GestureClock.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Log.h"

#include <QPointer>
#include <algorithm>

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
            recordGesture(QStringLiteral("Modifier release received"));
            if (onHoldEnded) onHoldEnded();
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

bool HotkeyManager::endHoldWhoseReleaseWasLost() {
    if (m_modifierBehavior != ModifierShortcutBehavior::holdToTalk || !m_modifierIsDown) return false;
    m_modifierIsDown = false;
    cancelPendingHold();
    // A hold not started yet recorded nothing: this press is a fresh one.
    if (!m_holdDidActivate) return false;
    m_holdDidActivate = false;
    Log::line(QStringLiteral("Hotkey: a press came while the hold of an earlier one was on: its release was lost, "
                             "and the hold ended"));
    recordGesture(QStringLiteral("Modifier release received"));
    if (onHoldEnded) onHoldEnded();
    if (onHoldReleaseLost) onHoldReleaseLost();
    return true;
}
