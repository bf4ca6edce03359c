#pragma once

#include "platform/PowerEvents.h"

// Sleep and wake on demand; installed as PowerEvents::shared() while it lives.
class FakePowerEvents : public PowerEvents {
public:
    FakePowerEvents() { PowerEvents::setSharedForTesting(this); }
    ~FakePowerEvents() override { PowerEvents::setSharedForTesting(nullptr); }

    void setSleepDelayHeld(bool held) override { m_held = held; }
    bool isSleepDelayHeld() const override { return m_held; }

    void sleep() { emit willSleep(); }
    void wake() { emit didWake(); }

private:
    bool m_held = false;
};
