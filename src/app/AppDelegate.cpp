#include "app/AppDelegate.h"

#include <QTimer>
#include <chrono>

#include "automation/AutomationService.h"
#include "automation/WatchFolderManager.h"
#include "credentials/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/UserNotifier.h"
#include "settings/AppDefaults.h"
#include "settings/ApplicationIdentifier.h"
#include "ui/preferences/PreferencesWindowController.h"
#include "updates/UpdateController.h"

namespace {
// The log alone would leave the user wondering why every choice went back to its default.
void announceUnreadableSettingsFiles(AppDelegate& delegate) {
    for (Defaults* store : {&Defaults::standard(), &Defaults::appGroup()}) {
        const QString copy = store->takeUnreadableFileCopy();
        if (copy.isEmpty()) continue;
        delegate.postUserNotification(
            QStringLiteral("Settings Could Not Be Read"),
            QStringLiteral("The settings file was damaged, so the defaults apply. It was kept as %1.").arg(copy));
    }
}
}  // namespace

AppDelegate::AppDelegate(QObject* parent) : DictationPipeline(parent) {}

AppDelegate::~AppDelegate() { NotificationCenter::defaultCenter().removeObservers(this); }

AppDelegate* AppDelegate::weakShared() { return qobject_cast<AppDelegate*>(DictationPipeline::running()); }

void AppDelegate::setWeakSharedForTesting(AppDelegate* delegate) { DictationPipeline::setRunning(delegate); }

void AppDelegate::applicationDidFinishLaunching() {
    DictationPipeline::setRunning(this);

    if (!enforceSingleInstance()) {
        requestTermination();
        return;
    }
    observeInstanceLaunches();
    // The command line's actions are answered here from now on.
    AutomationService::publish(applicationIdentifier(), [] { showPreferencesWindow(); });

    // Keys older versions kept in the settings move to the keyring off the GUI thread; the
    // keyring is not even loaded when there are none.
    if (CredentialStore::hasLegacyKeys())
        MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [] { CredentialStore::shared().migrateLegacyKeys(); });
    // The defaults and their migrations are in place before any other setting is read.
    registerAppDefaults();
    if (UpdateController::shared().isConfigured()) UpdateController::shared().updaterController();

    UserNotifier::shared().setDelegate(&notificationDelegate);
    UserNotifier::shared().requestAuthorization(
        UserNotificationAuthorization::alert | UserNotificationAuthorization::sound, nullptr);
    announceUnreadableSettingsFiles(*this);

    statusItem = StatusItem::create();
    connect(statusItem.get(), &StatusItem::clicked, this,
            [this](const StatusItemClick& click) { statusItemClicked(click); });
    openTestWindowOnceThePlacedIcon();
    if (!StatusItem::isStatusAreaAvailable())
        Log::line(QStringLiteral("AppDelegate: no system tray is available; the hotkeys and the preferences "
                                 "window still work"));
    updateStatusItem(StatusItemState::idle);
    // The windows' icon after the tray's: only windows and notifications, which come later,
    // show it, and drawing it first would hold the tray icon back.
    applyAppIcon();

    observeNotifications();

    installHotkeyCallbacks();
    registerHotkey();

    QPointer<AppDelegate> weakSelf(this);
    MainQueue::asyncAfter(0.25, [weakSelf] {
        if (weakSelf) weakSelf->preloadLocalWhisperIfNeeded();
    });

    WatchFolderManager& watchFolder = WatchFolderManager::shared();
    watchFolder.setPipeline(this);
    if (watchFolder.defaults().boolValue(QStringLiteral("WatchFolderEnabled"))) watchFolder.startWatching();
}

void AppDelegate::openTestWindowOnceThePlacedIcon() {
    // The preferences window opens on its Test Window page after start-up, once the icon
    // sits in the tray: built while the tray host embeds the icon, it would hold the icon
    // back. Without a tray, or with a tray host that never shows the icon, it opens anyway.
    auto open = [] { PreferencesWindowController::shared().showTestWindowPage(); };
    if (!StatusItem::isStatusAreaAvailable()) {
        MainQueue::async(open);
        return;
    }
    // A timer of our own, stopped once the icon is placed: nothing may fire later on.
    auto* fallback = new QTimer(this);
    fallback->setSingleShot(true);
    fallback->setInterval(std::chrono::milliseconds(kLongestWaitForTheTrayIconMs));
    auto openOnce = [fallback, open] {
        fallback->deleteLater();
        MainQueue::async(open);
    };
    connect(fallback, &QTimer::timeout, this, openOnce);
    connect(statusItem.get(), &StatusItem::placed, fallback, [fallback, openOnce] {
        fallback->stop();
        openOnce();
    });
    fallback->start();
}

void AppDelegate::observeNotifications() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(QStringLiteral("ShortcutChanged"), this, [this](const Notification&) { handleShortcutChange(); });
    center.addObserver(QStringLiteral("AudioRecorderInterrupted"), this,
                       [this](const Notification& notification) { handleAudioRecorderInterruption(notification); });
    center.addObserver(QStringLiteral("MenuBarIconChanged"), this,
                       [this](const Notification&) { handleMenuBarIconChange(); });
    center.addObserver(QStringLiteral("AppIconChanged"), this, [this](const Notification&) { handleAppIconChange(); });
    center.addObserver(QStringLiteral("TranscriptionEngineChanged"), this,
                       [this](const Notification& notification) { handleTranscriptionEngineChange(notification); });
}

void AppDelegate::handleShortcutChange() { registerHotkey(); }

void AppDelegate::handleAudioRecorderInterruption(const Notification& notification) {
    if (currentState != StatusItemState::recording) return;
    const QString message = notification.object.typeId() == QMetaType::QString
                                ? notification.object.toString()
                                : QStringLiteral("The microphone changed while The Vellicor was recording.");
    stopAndTranscribe();
    postUserNotification(QStringLiteral("Recording Safely Ended"), message);
}

void AppDelegate::handleMenuBarIconChange() { updateStatusItem(currentState); }

void AppDelegate::handleAppIconChange() { applyAppIcon(); }

void showPreferencesWindow() { PreferencesWindowController::shared().bringToFront(); }

void AppDelegate::checkForUpdates() {
    MainQueue::async([] { UpdateController::shared().checkForUpdates(); });
}
