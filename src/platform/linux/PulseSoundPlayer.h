#pragma once

#include "platform/SoundPlayer.h"
#include "platform/linux/PulseConnection.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <memory>

// Plays the application's own sound files (resources/sounds) by name: each is uploaded
// once into the sound server's sample cache and then played from there.
class PulseSoundPlayer : public SoundPlayer {
public:
    PulseSoundPlayer();
    ~PulseSoundPlayer() override;

    void play(const QString& name) override;
    // Plays the sound, waiting until the server has started it. False when no sound has
    // that name or no sound server answers.
    bool playNow(const QString& name);

private:
    bool upload(const QString& name, const QString& cacheName, const PulseConnection::Deadline& deadline);

    std::unique_ptr<PulseConnection> m_connection;
    QMutex m_mutex;
    QSet<QString> m_uploaded;  // cache names known to the current server connection
};
