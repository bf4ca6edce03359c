#pragma once

#include "hotkeys/HotkeyManager.h"
#include "HotkeyTestDoubles.h"

#include <QStringList>
#include <gtest/gtest.h>

// Writes every callback of `manager` into `calls` ("trigger", "hold", "release", and `lost`
// for a hold whose release was lost); as in the application, a hold records until it ends,
// and the manager is told so.
inline void writeCallbacksInto(HotkeyManager& manager, QStringList& calls, const QString& lost) {
    manager.onTrigger = [&calls] { calls << QStringLiteral("trigger"); };
    manager.onHoldStarted = [&manager, &calls] {
        calls << QStringLiteral("hold");
        manager.setRecording(true);
    };
    manager.onHoldEnded = [&manager, &calls] {
        calls << QStringLiteral("release");
        manager.setRecording(false);
    };
    manager.onHoldReleaseLost = [&calls, lost] { calls << lost; };
}

// A HotkeyManager on fake backends and a manual clock; every callback is written into
// `calls` ("trigger", "hold", "release", "lost").
class HotkeyManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<HotkeyManager>(std::make_unique<FakeGlobalHotkeys>(hotkeys),
                                                  std::make_unique<FakeKeyEventMonitor>(monitor), &clock);
        writeCallbacksInto(*manager, calls, QStringLiteral("lost"));
    }

    // Plays a script of space-separated steps: "+opt"/"-opt" press or release a modifier
    // (opt, ctrl, shift, cmd, fn), "key" presses a non-modifier key, "t0.1" lets 0.1 s pass,
    // "press@0.3"/"release@0.3" deliver that command now, stamped 0.3 s after the start, and
    // "ended" says the dictation's recording stopped (ended another way than by the hotkey).
    void play(const QString& script) {
        for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (const qsizetype at = step.indexOf(QLatin1Char('@')); at > 0) {
                const auto command = step.left(at) == QLatin1String("press") ? HotkeyManager::Command::press
                                                                             : HotkeyManager::Command::release;
                const qint64 stamp = qint64((start + step.mid(at + 1).toDouble()) * 1e9);
                EXPECT_EQ(manager->receiveCommand(command, stamp), HotkeyManager::CommandResult::accepted) << step.toStdString();
            } else if (step == QLatin1String("ended")) {
                manager->setRecording(false);
            } else if (step.startsWith(QLatin1Char('t'))) {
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
    const double start = clock.uptime();
    std::unique_ptr<HotkeyManager> manager;
    QStringList calls;
    quint64 flags = 0;
};
