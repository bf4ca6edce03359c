/*
 * Reports microphone and speech-recognition authorization as authorized unless a test has
 * installed a provider, and hands request answers to MainQueue tasks. Both providers sit in
 * globals guarded by one mutex, so tests can swap them while other threads read them.
 */
#include "platform/Permissions.h"

#include "platform/MainQueue.h"

#include <QMutex>

namespace {
QMutex g_mutex;
std::function<AuthorizationStatus()> g_microphone;
std::function<AuthorizationStatus()> g_speech;

// Returns a copy taken under the lock, so the caller runs the provider after unlocking, and a
// concurrent swap cannot replace it mid-call.
std::function<AuthorizationStatus()> provider(const std::function<AuthorizationStatus()>& slot) {
    QMutexLocker locker(&g_mutex);
    return slot;
}
}  // namespace

AuthorizationStatus Permissions::microphoneStatus() {
    if (auto fake = provider(g_microphone)) return fake();
    // No prompt exists on Linux: access is there whenever a sound server can be reached,
    // which the recorder finds out itself when it starts.
    return AuthorizationStatus::authorized;
}

void Permissions::requestMicrophoneAccess(Answer answer) {
    // The status is read inside the queued task, so the provider consulted is the one installed
    // when the task runs.
    MainQueue::runWaitingOn(MainQueue::Peer::SoundServer, [answer = std::move(answer)] { answer(microphoneStatus()); });
}

AuthorizationStatus Permissions::speechRecognitionStatus() {
    if (auto fake = provider(g_speech)) return fake();
    return AuthorizationStatus::authorized;
}

void Permissions::requestSpeechRecognitionAuthorization(Answer answer) {
    MainQueue::runInBackground([answer = std::move(answer)] { answer(speechRecognitionStatus()); });
}

void Permissions::setStatusProvidersForTesting(std::function<AuthorizationStatus()> microphone,
                                               std::function<AuthorizationStatus()> speech) {
    QMutexLocker locker(&g_mutex);
    g_microphone = std::move(microphone);
    g_speech = std::move(speech);
}
