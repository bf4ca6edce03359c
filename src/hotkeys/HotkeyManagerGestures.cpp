// The modifier-only gestures of HotkeyManager: hold to talk and double tap.
#include "hotkeys/GestureClock.h"
#include "hotkeys/HotkeyManager.h"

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
