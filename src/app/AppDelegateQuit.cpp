/*
 * Quitting happens in two steps. requestTermination asks applicationShouldTerminate, which here
 * always agrees, and then queues the event loop's quit. applicationWillTerminate then stops
 * capture, the live session and the Whisper model, gives up the hotkeys, drops the launch observer
 * and notification observers, and finishes pending history writes.
 */
#include <QCoreApplication>

#include "app/AppDelegate.h"
#include "capture/AudioRecorder.h"
#include "engines/cloud/OpenAILiveTranscriptionClient.h"
#include "engines/local/LocalWhisperClient.h"
#include "history/UsageTracker.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/HotkeyOwnership.h"

void AppDelegate::requestTermination() {
    if (!applicationShouldTerminate()) return;
    // Queued: start-up may ask before the event loop runs, and quit() only stops a running loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool AppDelegate::applicationShouldTerminate() { return true; }

void AppDelegate::applicationWillTerminate() {
    // The flag makes the teardown run only once, however many times termination is announced.
    if (m_terminating) return;
    m_terminating = true;
    AudioRecorder::shared().stopMonitoring();
    OpenAILiveTranscriptionClient::shared().cancel();
    LocalWhisperClient::shared().releaseModel(QStringLiteral("The Vellicor is quitting."));
    HotkeyManager::shared().unregister();
    HotkeyOwnership::shared().release();
    // Dropping this token runs its deleter, which stops the gate from watching for newer copies.
    singleInstanceLaunchObserver.reset();
    NotificationCenter::defaultCenter().removeObservers(this);
    UsageTracker::finishHistoryWrites();
}
