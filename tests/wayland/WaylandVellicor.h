#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

// Speech of a reader, long enough for a dictation.
extern const QString kSpeech;

// The application in a home of its own, on the Wayland session. Started again, it finds the
// same home.
class WaylandVellicor {
public:
    WaylandVellicor();
    ~WaylandVellicor();

    void setSettings(const QJsonObject& settings);
    // Changes to the session's environment for the next starts (a desktop of another name).
    std::function<void(QProcessEnvironment&)> adjustEnvironment;
    bool start();
    void stop();
    // What this start printed so far.
    QByteArray output();
    bool logged(const QByteArray& text);
    QStringList recordings() const;
    // The history's entries, newest first: a data value of the settings, its JSON in base64.
    QJsonArray history() const;
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_home;
    QString m_settings;
    QString m_recordings;
    QProcess m_process;
    QByteArray m_output;
};

bool playIntoMicrophone(const QString& path);
