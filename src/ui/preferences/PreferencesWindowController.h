#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The controller of the one preferences window, created on first use together with its
// window; closing the window only hides it. This build's window holds no pages yet.
class PreferencesWindowController : public QObject {
    Q_OBJECT
public:
    static PreferencesWindowController& shared();

    QWidget* window() const { return m_window; }

    // Bring the window to the front, then select the page (asynchronously, by posting the
    // page's notification: "OpenTestWindowPreferences", "OpenAboutPreferences").
    void showTestWindowPage();
    void showAboutPage();
    void showPage(const QString& pageNotificationName);

    // Activates the application and makes the window key and front, without choosing a page.
    void bringToFront();

    static QString windowTitle();

private:
    PreferencesWindowController();
    QWidget* m_window;
};
