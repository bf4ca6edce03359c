#pragma once

#include <QString>
#include <optional>

// What the microphone is used for; the raw values are also the texts shown for it.
enum class AudioCaptureActivity { idle, monitoring, recording };

inline QString rawValue(AudioCaptureActivity activity) {
    switch (activity) {
    case AudioCaptureActivity::idle: return QStringLiteral("Idle");
    case AudioCaptureActivity::monitoring: return QStringLiteral("Level meter");
    case AudioCaptureActivity::recording: return QStringLiteral("Recording");
    }
    return {};
}

// Exact, case-sensitive match of the raw value.
inline std::optional<AudioCaptureActivity> audioCaptureActivity(const QString& raw) {
    for (AudioCaptureActivity activity :
         {AudioCaptureActivity::idle, AudioCaptureActivity::monitoring, AudioCaptureActivity::recording})
        if (rawValue(activity) == raw) return activity;
    return std::nullopt;
}
