#pragma once

#include <functional>

// Microphone and speech-recognition authorization. Linux asks the user nothing, so both
// are always authorized; what decides is what the machine offers (a sound server that
// answers, an installed model), which the recorder and the recognizer find out when they
// start. The answers are still delivered asynchronously, as callers are written for a prompt.
enum class AuthorizationStatus : int {
    notDetermined = 0,
    denied = 1,
    restricted = 2,
    authorized = 3,
};

namespace Permissions {
using Answer = std::function<void(AuthorizationStatus)>;

AuthorizationStatus microphoneStatus();
// Answers on a background thread.
void requestMicrophoneAccess(Answer answer);
AuthorizationStatus speechRecognitionStatus();
// Answers on a background thread.
void requestSpeechRecognitionAuthorization(Answer answer);

// Test seam: replace the answers (pass {} to go back to the real ones).
void setStatusProvidersForTesting(std::function<AuthorizationStatus()> microphone,
                                  std::function<AuthorizationStatus()> speech);
}  // namespace Permissions
