// Placeholder until the local Whisper preload lands.
#include "app/AppDelegate.h"

void AppDelegate::handleTranscriptionEngineChange(const Notification&) {}

void AppDelegate::preloadLocalWhisperIfNeeded() {}
