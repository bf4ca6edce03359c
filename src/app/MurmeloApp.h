#pragma once

#include <QObject>
#include <memory>

class AppDelegate;
class PreferencesWindowController;

// The application object: owns the one AppDelegate, starts it once the event loop runs,
// offers the "Preferences…" command (Ctrl+,) and leads every way of ending the process
// (the quit command, SIGTERM, SIGINT, SIGHUP) through the delegate's orderly quit.
class MurmeloApp : public QObject {
    Q_OBJECT
public:
    MurmeloApp();
    ~MurmeloApp() override;

    AppDelegate& delegate() { return *m_delegate; }
    // Needs a QApplication; the delegate's start-up runs at the first turn of the event loop.
    void launch();

private:
    static void installPreferencesCommand(PreferencesWindowController& controller);
    std::unique_ptr<AppDelegate> m_delegate;
};
