#include "automation/WatchFolderManager.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Paths.h"

WatchFolderManager& WatchFolderManager::shared() {
    static WatchFolderManager* manager = new WatchFolderManager;  // never destroyed
    return *manager;
}

WatchFolderManager::WatchFolderManager() : m_watchURL(Paths::documents() + QStringLiteral("/Murmelo Watch")) {}

Defaults& WatchFolderManager::defaults() const { return Defaults::standard(); }

QString WatchFolderManager::unavailableMessage() {
    return QStringLiteral("Watch folder is not available in this build.");
}

void WatchFolderManager::startWatching() {
    if (m_isWatching) return;
    Log::line(QStringLiteral("WatchFolderManager: cannot start: no watch folder support in this build"));
    setLastEvent(unavailableMessage());
    defaults().set(QStringLiteral("WatchFolderEnabled"), false);
}

void WatchFolderManager::stopWatching(bool keepEnabled) {
    if (!keepEnabled) defaults().set(QStringLiteral("WatchFolderEnabled"), false);
    setLastEvent(QStringLiteral("Watch folder is off"));
}

void WatchFolderManager::setLastEvent(const QString& text) {
    if (m_lastEvent == text) return;
    m_lastEvent = text;
    emit lastEventChanged();
}
