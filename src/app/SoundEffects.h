#pragma once

#include <QString>

// The application's sound effects: "Submarine" when a recording starts, "Hero" after a
// delivered transcription, "Sosumi" on failures and discarded recordings.
namespace SoundEffects {
inline const QString recordingStarted = QStringLiteral("Submarine");
inline const QString delivered = QStringLiteral("Hero");
inline const QString failure = QStringLiteral("Sosumi");

// Plays the named sound while "PlaySoundEffects" is on, without waiting for the sound
// server; a sound that cannot be played is skipped silently.
void play(const QString& name);
}  // namespace SoundEffects
