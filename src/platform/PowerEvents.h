#pragma once

#include <QObject>

// The machine going to sleep and waking up. Where the system offers no such events the
// signals simply never come.
class PowerEvents : public QObject {
    Q_OBJECT
public:
    // Created on first use, never destroyed.
    static PowerEvents& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(PowerEvents* events);

    // While held, the system waits (briefly) before sleeping, so work in progress can end
    // when willSleep arrives. Holding twice is holding once.
    virtual void setSleepDelayHeld(bool held) = 0;
    virtual bool isSleepDelayHeld() const = 0;

signals:
    // Main thread.
    void willSleep();
    void didWake();
};

// The backend behind PowerEvents::shared() on this platform.
PowerEvents* createPlatformPowerEvents();
