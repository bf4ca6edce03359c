#pragma once

#include "platform/AppError.h"
#include "platform/AudioEngine.h"
#include "platform/PlatformTexts.h"

// The recorder's device and format errors.
namespace AudioRecorderError {
inline const QString domain = QStringLiteral("Murmelo.AudioRecorder");
// Errors of the sound server, standing where the audio hardware's own status codes would.
inline const QString soundServerStatusDomain = QStringLiteral("PulseAudio");

inline AppError noUsableFormat() {
    return {domain, 1, QStringLiteral("The selected microphone did not provide a usable audio format.")};
}
// Raised here only when no sound server answers, so it says that.
inline AppError cannotConnect() {
    return {domain, 2,
            PlatformTexts::onThisSystem(u"The selected microphone could not be connected to the audio engine.")};
}
// A sound server that is there but hangs: every call to it gives up after the engine's patience.
inline AppError soundServerDidNotAnswer() {
    return {domain, 4, AudioEngine::soundServerDidNotAnswerText()};
}
// Whether the error says that no sound server answered (none runs, or it hangs).
inline bool meansNoSoundServer(const AppError& error) {
    return error.domain == domain && (error.code == 2 || error.code == 4);
}
inline AppError unavailable() {
    return {domain, 3,
            QStringLiteral("The selected microphone is not currently available. Reconnect it or choose another "
                           "input microphone.")};
}
inline AppError switchRefused(int status) {
    return {soundServerStatusDomain, status,
            QStringLiteral("The Vellicor could not switch to the selected microphone (audio status %1).").arg(status)};
}
}  // namespace AudioRecorderError
