#pragma once

#include <QString>

// The text of one on-device recognition. isComplete is true only when the recognizer's
// final result arrived and no timeline reset was merged into it.
struct OfflineSpeechTranscript {
    QString text;
    bool isComplete = false;

    bool operator==(const OfflineSpeechTranscript&) const = default;
};
