#pragma once

#include "hotkeys/HotkeyManager.h"
#include "HotkeyTestDoubles.h"

#include <QStringList>
#include <gtest/gtest.h>

// A HotkeyManager on fake backends and a manual clock; every callback is written into
// `calls` ("trigger", "hold", "release").
class HotkeyManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<HotkeyManager>(std::make_unique<FakeGlobalHotkeys>(hotkeys),
                                                  std::make_unique<FakeKeyEventMonitor>(monitor), &clock);
        manager->onTrigger = [this] { calls << QStringLiteral("trigger"); };
        manager->onHoldStarted = [this] { calls << QStringLiteral("hold"); };
        manager->onHoldEnded = [this] { calls << QStringLiteral("release"); };
    }

    // Plays a script of space-separated steps: "+opt"/"-opt" press or release a modifier
    // (opt, ctrl, shift, cmd, fn), "key" presses a non-modifier key, "t0.1" lets 0.1 s pass.
    void play(const QString& script) {
        for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step.startsWith(QLatin1Char('t'))) {
                clock.advance(step.mid(1).toDouble());
            } else if (step == QLatin1String("key")) {
                KeyEvent event;
                event.type = KeyEvent::Type::keyDown;
                event.keyCode = 40;
                event.modifierFlags = flags;
                monitor.send(event);
            } else {
                const quint64 flag = flagNamed(step.mid(1));
                if (step.startsWith(QLatin1Char('+'))) flags |= flag;
                else flags &= ~flag;
                KeyEvent event;
                event.type = KeyEvent::Type::flagsChanged;
                event.modifierFlags = flags;
                monitor.send(event);
            }
        }
    }

    static quint64 flagNamed(const QString& name) {
        if (name == QLatin1String("opt")) return ModifierFlag::option;
        if (name == QLatin1String("ctrl")) return ModifierFlag::control;
        if (name == QLatin1String("shift")) return ModifierFlag::shift;
        if (name == QLatin1String("cmd")) return ModifierFlag::command;
        if (name == QLatin1String("fn")) return ModifierFlag::function;
        if (name == QLatin1String("caps")) return ModifierFlag::capsLock;
        ADD_FAILURE() << "unknown modifier " << name.toStdString();
        return 0;
    }

    FakeGlobalHotkeysState hotkeys;
    FakeKeyEventMonitorState monitor;
    ManualGestureClock clock;
    std::unique_ptr<HotkeyManager> manager;
    QStringList calls;
    quint64 flags = 0;
};
