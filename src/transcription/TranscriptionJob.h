#pragma once

#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

#include "transcription/TranscriptionSettingsSnapshot.h"

// One dictation or file job.
struct TranscriptionJob {
    QUuid id;
    QString audioURL;  // absolute path of the recording or of the file handed in
    int engine = 1;
    bool allowsPaste = true;
    bool hasLiveSession = false;
    bool ownsAudioFile = true;  // false for files handed in from outside
    int pasteCommandBaseline = 0;
    // When the microphone was started for it; none for a file handed in.
    std::optional<std::chrono::steady_clock::time_point> recordingStartedAt;
    TranscriptionSettingsSnapshot settings;
    std::function<void(bool success)> completion;
};
