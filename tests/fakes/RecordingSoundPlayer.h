#pragma once

#include "platform/SoundPlayer.h"

#include <QMutex>
#include <QStringList>

// Keeps the names of the sounds asked for instead of playing them.
class RecordingSoundPlayer : public SoundPlayer {
public:
    void play(const QString& name) override {
        QMutexLocker locker(&m_mutex);
        m_played << name;
    }
    QStringList played() const {
        QMutexLocker locker(&m_mutex);
        return m_played;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_played;
};
