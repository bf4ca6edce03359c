/*
 * Gives each local Whisper failure a fixed user-facing description; describe() handles all four
 * values.
 */
#pragma once

#include <QString>

// Errors of a local Whisper transcription, with their fixed descriptions.
enum class LocalWhisperError { emptyTranscript, backgroundNoiseOnly, onlySoundDescriptions, cancelled };

inline QString describe(LocalWhisperError error) {
    switch (error) {
    case LocalWhisperError::emptyTranscript: return QStringLiteral("Whisper did not detect any speech in the recording.");
    case LocalWhisperError::backgroundNoiseOnly:
        return QStringLiteral("No speech was detected. Brief, steady background noise was ignored.");
    case LocalWhisperError::onlySoundDescriptions:
        return QStringLiteral("Whisper heard a sound but did not detect spoken words.");
    case LocalWhisperError::cancelled: return QStringLiteral("Local Whisper transcription was cancelled.");
    }
    // Reached only for a value outside the four enumerators, which then gets an empty description.
    return {};
}
