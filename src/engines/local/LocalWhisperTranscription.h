/*
 * Holds one finished local transcription: cleaned and raw text, the whole and analyzed audio
 * durations, and the span and count of recognized segments.
 */
#pragma once

#include <QString>
#include <optional>

// One local Whisper result.
struct LocalWhisperTranscription {
    QString text;
    QString rawText;
    double originalAudioDuration = 0;
    double analyzedAudioDuration = 0;
    std::optional<double> recognizedStartTime;
    std::optional<double> recognizedEndTime;
    int segmentCount = 0;
    int resultCount = 0;
    QString model;
    bool usedVoiceActivityChunking = false;
};
