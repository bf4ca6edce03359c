/*
 * Plays a named sound only while "PlaySoundEffects" is on.
 */
#include "app/SoundEffects.h"

#include "platform/Defaults.h"
#include "platform/SoundPlayer.h"

void SoundEffects::play(const QString& name) {
    if (!Defaults::standard().boolValue(QStringLiteral("PlaySoundEffects"))) return;
    SoundPlayer::shared().play(name);
}
