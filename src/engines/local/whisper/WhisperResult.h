#pragma once

#include <QString>
#include <optional>
#include <vector>

// One word of a segment. Times come from the segment's timestamp tokens, shared out over
// its words in proportion to their length; the probability is the mean of the word's
// token probabilities.
struct WhisperWordTiming {
    QString word;
    float start = 0;
    float end = 0;
    float probability = 0;
};

struct WhisperSegment {
    int id = 0;
    long seek = 0;  // first frame (10 ms) of the window it was decoded from
    float start = 0;  // seconds from the start of the samples given to transcribe
    float end = 0;
    QString text;
    std::vector<int> tokens;
    float temperature = 0;
    float avgLogProb = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WhisperWordTiming>> words;  // only when word timestamps were asked for
};

// The transcription of one stretch of audio (the whole input, or one voice-activity chunk).
struct WhisperResult {
    QString text;
    std::vector<WhisperSegment> segments;
    QString language;
};
