#pragma once

#include <QObject>
#include <QString>

class Defaults;

// The watch folder: audio and video files dropped into one folder are transcribed one at a
// time. This build cannot watch folders yet: starting publishes why and turns the setting off.
class WatchFolderManager : public QObject {
    Q_OBJECT
public:
    static WatchFolderManager& shared();

    // The standard defaults store, where "WatchFolderEnabled" lives.
    Defaults& defaults() const;

    // Published state, written on the main thread.
    QString watchURL() const { return m_watchURL; }
    bool isWatching() const { return m_isWatching; }
    QString lastEvent() const { return m_lastEvent; }
    int queuedCount() const { return m_queuedCount; }

    void startWatching();
    void stopWatching(bool keepEnabled);

    static QString unavailableMessage();

signals:
    void watchURLChanged();
    void isWatchingChanged();
    void lastEventChanged();
    void queuedCountChanged();

private:
    WatchFolderManager();
    void setLastEvent(const QString& text);

    QString m_watchURL;
    bool m_isWatching = false;
    QString m_lastEvent = QStringLiteral("Watch folder is off");
    int m_queuedCount = 0;
};
